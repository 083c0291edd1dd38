/*
 * Connects the sessions open on this instance with the shared lock states. Join, Lock, Unlock and
 * Depart run a step in the store, note its outcome in the session table and push a told state to
 * local sessions on that document; Heard pushes states that other instances published. A renewal
 * thread keeps joined sessions' entries from expiring. sessions_mu_ guards the table and is
 * released before store calls and sends, so a slow server or client does not block the other
 * sessions.
 */
#include "core/realtime/locks/locks.h"

#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/realtime/hub/frames.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"

namespace realtime::locks {

DocLocks::DocLocks(std::shared_ptr<DocStore> store) : store_(std::move(store)) {}

// The renewal thread uses this object, so it must end before the members go.
DocLocks::~DocLocks() { Stop(); }

// The object may be built without a store; then each step throws here.
DocStore& DocLocks::Store() const {
  if (!store_) throw std::runtime_error("未配置Redis");
  return *store_;
}

// Registering a known session again overwrites these four fields but keeps its step mutex, held
// locks and joined flag.
void DocLocks::Register(const std::string& session, std::string project, std::string user, std::string doc,
                        std::shared_ptr<http::PushChannel> channel) {
  std::lock_guard lock(sessions_mu_);
  SessionInfo& info = sessions_[session];
  info.project = std::move(project);
  info.user = std::move(user);
  info.doc = std::move(doc);
  info.channel = std::move(channel);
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

// The shared pointer keeps the mutex alive if the session is unregistered while someone holds or
// awaits it. An unknown session gets a fresh mutex, which excludes nobody.
std::shared_ptr<std::mutex> DocLocks::StepLock(const std::string& session) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? std::make_shared<std::mutex>() : it->second.step;
}

std::string DocLocks::UserOf(const std::string& session) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? std::string() : it->second.user;
}

// Keeps the local list of locks that RenewAll extends; the store decides who really holds one.
void DocLocks::NoteHeld(const std::string& session, const std::string& doc, bool held) {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return;
  if (held) {
    it->second.held.insert(doc);
  } else {
    it->second.held.erase(doc);
  }
}

// "lockUser" names the holder while its session lasts (its entry is renewed); "viewUsers"
// the distinct users of the live viewers on every instance.
std::string DocLocks::Message(const DocState& state) const {
  json::object lock_user;
  if (state.locked && !state.lock_session.empty()) {
    lock_user["sessionId"] = state.lock_session;
    lock_user["userId"] = state.lock_user;
  }
  json::array users;
  std::set<std::string> seen;
  for (const auto& v : state.viewers) {
    // Viewers with users u1, u2, u1 give ["u1","u2"], in order of first joining; empty users are
    // left out.
    if (!v.user.empty() && seen.insert(v.user).second) users.emplace_back(v.user);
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
    // The copied pointer keeps the channel alive for the send after the lock is released.
    channel = it->second.channel;
  }
  if (!channel->Send(frame)) logger::Debugf("发送Websocket数据消息失败,连接已断开:%s", "连接已关闭");
}

void DocLocks::Broadcast(const std::string& project, const DocState& state) const {
  std::vector<std::shared_ptr<http::PushChannel>> recipients;
  {
    std::lock_guard lock(sessions_mu_);
    for (const auto& [id, info] : sessions_) {
      // Matches the document a session views now; one that merely holds its lock while viewing
      // another gets nothing.
      if (info.project == project && info.doc == state.doc_id) recipients.push_back(info.channel);
    }
  }
  if (recipients.empty()) return;
  const auto frame = std::make_shared<const std::string>(Message(state));
  for (const auto& channel : recipients) {
    if (!channel->Send(frame)) logger::Debugf("发送Websocket数据消息失败,连接已断开:%s", "连接已关闭");
  }
}

void DocLocks::Tell(const std::string& project, const Step& step) const {
  if (step.told && step.state) Broadcast(project, *step.state);
}

void DocLocks::Join(const std::string& project, const std::string& doc, const std::string& session) {
  const Step step = Store().Join(project, doc, {session, UserOf(session)});
  {
    std::lock_guard lock(sessions_mu_);
    // Set after the store took the join, so a join that throws leaves the session out of renewals.
    if (auto it = sessions_.find(session); it != sessions_.end()) it->second.joined = true;
  }
  Tell(project, step);  // entries that lapsed meanwhile: the others see them gone
  // A plain join is not told, so the joining session gets its state directly.
  if (step.state) SendTo(session, Message(*step.state));
}

LockResult DocLocks::Lock(const std::string& project, const std::string& doc, const std::string& session) {
  const Step step = Store().Lock(project, doc, {session, UserOf(session)});
  // Other results leave the note alone: a holder that locks twice gets kLocked and must stay
  // noted.
  if (step.result == LockResult::kDone) NoteHeld(session, doc, true);
  Tell(project, step);
  return step.result;
}

LockResult DocLocks::Unlock(const std::string& project, const std::string& doc, const std::string& session) {
  const Step step = Store().Unlock(project, doc, session);
  if (step.result == LockResult::kDone) NoteHeld(session, doc, false);
  Tell(project, step);
  return step.result;
}

bool DocLocks::Depart(const std::string& project, const std::string& doc, const std::string& session) {
  const Step step = Store().Depart(project, doc, session);
  // Cleared whatever the result, since a departed session holds no lock on the document. If the
  // store throws, the note stays.
  NoteHeld(session, doc, false);
  Tell(project, step);
  return step.result != LockResult::kNoState;
}

// Each document is tried by itself, so one failure does not keep the other locks from being
// released.
void DocLocks::ReleaseHeld(const std::string& project, const std::string& session, const std::set<std::string>& held) {
  for (const std::string& doc : held) {
    try {
      Tell(project, Store().Unlock(project, doc, session));
    } catch (const std::exception&) {
      logger::Warnf("websocket断开是解锁失败:%s,%s,%s", project, doc, session);  // it lapses with its expiry
    }
  }
}

// Returns a copy, which stays usable after the session is unregistered.
std::set<std::string> DocLocks::Held(const std::string& session) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? std::set<std::string>() : it->second.held;
}

void DocLocks::RenewAll() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(sessions_mu_);
    for (const auto& [id, info] : sessions_) ids.push_back(id);
  }
  size_t failed = 0;
  std::string error;
  for (const std::string& id : ids) {
    const auto step_mu = StepLock(id);
    // A caller that holds this mutex while changing documents keeps the renewal from acting on the
    // old one, where it would join the session again.
    std::lock_guard step(*step_mu);
    std::optional<SessionInfo> info;
    {
      std::lock_guard lock(sessions_mu_);
      auto it = sessions_.find(id);
      // Looked up again because the session may have gone while this thread waited for the step
      // mutex.
      if (it == sessions_.end() || !it->second.joined) continue;  // gone, or not joined yet
      info = it->second;
    }
    // The current document (viewed, maybe held) and the others it holds.
    std::map<std::string, std::pair<bool, bool>> docs;  // doc -> viewing, holding
    // Viewing d1 and holding d1 and d2 gives d1 (true, true) and d2 (false, true), so d2 has just
    // its lock renewed.
    docs[info->doc].first = true;
    for (const std::string& doc : info->held) docs[doc].second = true;
    for (const auto& [doc, role] : docs) {
      try {
        std::vector<Viewer> viewing;
        if (role.first) viewing.push_back({id, info->user});
        std::vector<std::string> holding;
        if (role.second) holding.push_back(id);
        const Step step = Store().Renew(info->project, doc, viewing, holding);
        // A renewal does not win back a lost lock, so the note is dropped and later rounds stop
        // asking for it.
        if (role.second && (!step.state || step.state->lock_session != id)) NoteHeld(id, doc, false);  // lapsed
        Tell(info->project, step);
      } catch (const std::exception& e) {
        // Failures are counted and logged once per round with the last error; the remaining
        // documents are still renewed.
        ++failed;
        error = e.what();
      }
    }
  }
  if (failed > 0) logger::Warnf("文档锁状态续期失败%d次:%s", failed, error);
}

// Does nothing when already started or after Stop. The period must be shorter than the store's
// expiry, or entries lapse between rounds.
void DocLocks::StartRenewing(std::chrono::milliseconds period) {
  std::lock_guard lock(renew_mu_);
  if (renewer_.joinable() || stopping_) return;
  renewer_ = std::thread([this, period] { RenewLoop(period); });
}

void DocLocks::RenewLoop(std::chrono::milliseconds period) {
  std::unique_lock lock(renew_mu_);
  // False means the period passed without a stop, so the first round comes one period after the
  // start.
  while (!renew_cv_.wait_for(lock, period, [this] { return stopping_; })) {
    // Released for the round so that Stop can set its flag meanwhile; Stop then waits for that
    // round to finish.
    lock.unlock();
    try {
      RenewAll();
    } catch (const std::exception& e) {
      logger::Warnf("文档锁状态续期失败%d次:%s", 1, e.what());
    }
    lock.lock();
  }
}

void DocLocks::Stop() {
  {
    std::lock_guard lock(renew_mu_);
    // Set under the mutex so that the loop cannot miss the notification between its check and its
    // wait.
    stopping_ = true;
  }
  renew_cv_.notify_all();
  // A thread cannot join itself, and a second Stop finds nothing left to join.
  if (renewer_.joinable() && renewer_.get_id() != std::this_thread::get_id()) renewer_.join();
}

void DocLocks::Heard(std::string_view payload) {
  const auto heard = DocStore::Decode(payload);
  if (!heard || !store_ || heard->instance == store_->instance()) return;  // this instance told its own
  Broadcast(heard->project, heard->state);
}

}  // namespace realtime::locks
