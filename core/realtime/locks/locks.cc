#include "core/realtime/locks/locks.h"

#include <algorithm>
#include <set>

#include "core/realtime/hub/frames.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"

namespace realtime::locks {

void DocLocks::Register(const std::string& session, std::string project, std::string user, std::string doc,
                        std::shared_ptr<http::PushChannel> channel) {
  std::lock_guard lock(sessions_mu_);
  sessions_[session] = {std::move(project), std::move(user), std::move(doc), std::move(channel)};
}

std::optional<std::string> DocLocks::CurrentDoc(const std::string& session) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.doc;
}

void DocLocks::SetDoc(const std::string& session, const std::string& doc) {
  std::lock_guard lock(sessions_mu_);
  if (auto it = sessions_.find(session); it != sessions_.end()) it->second.doc = doc;
}

void DocLocks::Unregister(const std::string& session) {
  std::lock_guard lock(sessions_mu_);
  sessions_.erase(session);
}

std::optional<DocState> DocLocks::Get(const std::string& project, const std::string& doc) const {
  std::lock_guard lock(state_mu_);
  auto p = states_.find(project);
  if (p == states_.end()) return std::nullopt;
  auto d = p->second.find(doc);
  if (d == p->second.end()) return std::nullopt;
  return d->second;
}

std::string DocLocks::UserOf(const std::string& session) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? std::string() : it->second.user;
}

std::string DocLocks::Message(const DocState& state, const std::vector<std::string>& viewer_users) const {
  json::object lock_user;
  if (!state.lock_session.empty()) {
    std::lock_guard lock(sessions_mu_);
    if (auto it = sessions_.find(state.lock_session); it != sessions_.end()) {
      lock_user["sessionId"] = state.lock_session;
      lock_user["userId"] = it->second.user;
    }
  }
  json::array users;
  std::set<std::string> seen;
  for (const auto& u : viewer_users) {
    if (!u.empty() && seen.insert(u).second) users.emplace_back(u);
  }
  json::object msg;
  msg["docId"] = state.doc_id;
  msg["lock"] = state.locked;
  msg["lockUser"] = std::move(lock_user);
  msg["viewUsers"] = std::move(users);
  return hub::DataFrame(msg);
}

void DocLocks::SendTo(const std::string& session, const std::string& frame) const {
  std::shared_ptr<http::PushChannel> channel;
  {
    std::lock_guard lock(sessions_mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    channel = it->second.channel;
  }
  if (!channel->Send(frame)) logger::Debugf("发送Websocket数据消息失败,连接已断开:%s", "连接已关闭");
}

void DocLocks::Broadcast(const std::string& project, const DocState& state) const {
  std::vector<std::pair<std::string, std::shared_ptr<http::PushChannel>>> recipients;
  std::vector<std::string> users;
  {
    std::lock_guard lock(sessions_mu_);
    for (const auto& [id, info] : sessions_) {
      if (info.project == project && info.doc == state.doc_id) {
        recipients.emplace_back(id, info.channel);
        users.push_back(info.user);
      }
    }
  }
  if (recipients.empty()) return;
  const auto frame = std::make_shared<const std::string>(Message(state, users));
  for (const auto& [id, channel] : recipients) {
    if (!channel->Send(frame)) logger::Debugf("发送Websocket数据消息失败,连接已断开:%s", "连接已关闭");
  }
}

void DocLocks::Join(const std::string& project, const std::string& doc, const std::string& session) {
  DocState stored;
  {
    std::lock_guard lock(state_mu_);
    auto& docs = states_[project];
    auto [it, added] = docs.try_emplace(doc);
    if (added) it->second.doc_id = doc;
    auto& viewers = it->second.viewers;
    if (std::find(viewers.begin(), viewers.end(), session) == viewers.end()) viewers.push_back(session);
    stored = it->second;
  }
  std::vector<std::string> users;
  for (const auto& v : stored.viewers) users.push_back(UserOf(v));
  SendTo(session, Message(stored, users));
}

LockResult DocLocks::Lock(const std::string& project, const std::string& doc, const std::string& session) {
  DocState stored;
  {
    std::lock_guard lock(state_mu_);
    auto p = states_.find(project);
    if (p == states_.end() || !p->second.count(doc)) return LockResult::kNoState;
    DocState& s = p->second.at(doc);
    if (s.locked) return LockResult::kLocked;
    s.locked = true;
    s.lock_session = session;
    stored = s;
  }
  Broadcast(project, stored);
  return LockResult::kDone;
}

LockResult DocLocks::Unlock(const std::string& project, const std::string& doc, const std::string& session) {
  DocState stored;
  {
    std::lock_guard lock(state_mu_);
    auto p = states_.find(project);
    if (p == states_.end() || !p->second.count(doc)) return LockResult::kNoState;
    DocState& s = p->second.at(doc);
    if (!s.locked) return LockResult::kNotLocked;
    if (s.lock_session != session) return LockResult::kOtherHolder;
    s.locked = false;
    s.lock_session.clear();
    stored = s;
  }
  Broadcast(project, stored);
  return LockResult::kDone;
}

bool DocLocks::Depart(const std::string& project, const std::string& doc, const std::string& session) {
  DocState stored;
  bool forgotten = false;
  {
    std::lock_guard lock(state_mu_);
    auto p = states_.find(project);
    if (p == states_.end()) return false;
    auto d = p->second.find(doc);
    if (d == p->second.end()) return false;
    DocState& s = d->second;
    std::erase(s.viewers, session);
    if (s.locked && s.lock_session == session) {
      s.locked = false;
      s.lock_session.clear();
    }
    if (s.viewers.empty()) {
      p->second.erase(d);
      forgotten = true;
    } else {
      stored = s;
    }
  }
  if (!forgotten) Broadcast(project, stored);
  return true;
}

}  // namespace realtime::locks

namespace realtime::locks {

void DocLocks::ReleaseHeld(const std::string& project, const std::string& session) {
  std::vector<DocState> released;
  {
    std::lock_guard lock(state_mu_);
    auto p = states_.find(project);
    if (p == states_.end()) return;
    for (auto& [id, s] : p->second) {
      if (s.locked && s.lock_session == session) {
        s.locked = false;
        s.lock_session.clear();
        released.push_back(s);
      }
    }
  }
  for (const auto& s : released) Broadcast(project, s);
}

}  // namespace realtime::locks
