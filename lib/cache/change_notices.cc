/*
 * Keeps loaded values in memory per project and drops them as change notices name them. A read
 * answers from memory under the shared lock, or loads with no lock held and keeps the result only
 * if no forgetting happened meanwhile. An incoming notice is parsed, applied to the entries and
 * then passed to the followers. A writer goes the other way: it drops its own entry, then
 * publishes. `mu_` guards the entries, `followers_mu_` the list of followers.
 */
#include "lib/cache/change_notices.h"

#include <mutex>
#include <optional>
#include <utility>

#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/redis/client.h"

namespace cache {

// A kind or id that is missing or not text becomes empty, which Forget takes as a wildcard. So
// {"project":"p","kind":"model","id":7} drops every model of p: a vague notice drops more, not
// less.
std::optional<Notice> ParseNotice(std::string_view payload) {
  try {
    const json::value v = json::Parse(payload);
    const json::object* o = v.if_object();
    if (o == nullptr) return std::nullopt;
    const auto text = [&](const char* key) -> std::optional<std::string> {
      const json::value* at = o->if_contains(key);
      if (at == nullptr || !at->is_string()) return std::nullopt;
      return std::string(at->get_string());
    };
    std::optional<std::string> project = text("project");
    if (!project || project->empty()) return std::nullopt;
    return Notice{std::move(*project), text("kind").value_or(""), text("id").value_or("")};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ChangeNotices::ChangeNotices(std::function<bool()> current, size_t per_project, util::timex::Clock clock,
                             std::chrono::nanoseconds lifetime)
    : current_(std::move(current)), per_project_(per_project), clock_(std::move(clock)), lifetime_(lifetime) {}

// The '\0' after kind and id lets Forget match by prefix: "model\0m\0" covers every form of m but
// not the id "m2".
std::string ChangeNotices::EntryKey(std::string_view kind, std::string_view id, std::string_view form) {
  std::string key;
  key.reserve(kind.size() + id.size() + form.size() + 2);
  key.append(kind).push_back('\0');
  key.append(id).push_back('\0');
  key.append(form);
  return key;
}

std::shared_ptr<const void> ChangeNotices::GetErased(std::string_view project, const std::string& key,
                                                     const std::function<std::shared_ptr<const void>()>& load) {
  if (!current()) return load();
  // Taken before the load, so the lifetime includes it: after a load of 5 s an entry has 55 of its
  // 60 s left.
  const auto now = clock_();
  uint64_t generation = 0;
  {
    std::shared_lock lock(mu_);
    // Read under the lock: every forgetting moves it under the lock as well.
    generation = generation_.load(std::memory_order_relaxed);
    if (auto p = projects_.find(std::string(project)); p != projects_.end()) {
      if (auto e = p->second.find(key); e != p->second.end() && now < e->second.expires) {
        return e->second.value;
      }
    }
  }
  // No lock is held here, so a slow load blocks nobody; two callers missing the same key both load
  // it.
  std::shared_ptr<const void> value = load();
  // A notice that arrived during the read, or one not yet handed over, may name a change
  // the read did not see.
  if (!current()) return value;
  std::unique_lock lock(mu_);
  if (generation_.load(std::memory_order_relaxed) != generation) return value;
  Entries& entries = projects_[std::string(project)];
  // Expired entries count towards the bound too, since expiry alone does not remove them.
  if (entries.size() >= per_project_) entries.clear();
  entries[key] = Entry{value, now + lifetime_};
  return value;
}

void ChangeNotices::Forget(std::string_view project, std::string_view kind, std::string_view id) {
  std::unique_lock lock(mu_);
  // Moved before the project is looked up: a project with no entries may still have a load under
  // way, whose result must not be kept.
  generation_.fetch_add(1, std::memory_order_relaxed);
  auto p = projects_.find(std::string(project));
  if (p == projects_.end()) return;
  // Without a kind, a given id is ignored and the whole project goes.
  if (kind.empty()) {
    projects_.erase(p);
  } else {
    // kind '\0', or kind '\0' id '\0': every form of the id
    std::string prefix = std::string(kind) + '\0';
    if (!id.empty()) prefix.append(id).push_back('\0');
    std::erase_if(p->second, [&](const auto& e) { return e.first.starts_with(prefix); });
  }
}

void ChangeNotices::ForgetAll() {
  {
    std::unique_lock lock(mu_);
    generation_.fetch_add(1, std::memory_order_relaxed);
    projects_.clear();
  }
  // Told after `mu_` is released, so a follower can call Get or Forget here without deadlock.
  Tell({}, {}, {});
}

void ChangeNotices::Follow(Follower follower) {
  std::lock_guard lock(followers_mu_);
  followers_.push_back(std::move(follower));
}

void ChangeNotices::Tell(std::string_view project, std::string_view kind, std::string_view id) {
  // Held while the followers run, so a follower must not call Follow, Heard or ForgetAll, which
  // lock it again.
  std::lock_guard lock(followers_mu_);
  for (const auto& follower : followers_) follower(project, kind, id);
}

void ChangeNotices::Heard(std::string_view payload) {
  if (std::optional<Notice> n = ParseNotice(payload)) {
    Forget(n->project, n->kind, n->id);
    Tell(n->project, n->kind, n->id);
  } else {
    ForgetAll();
  }
  // Notices that could not be parsed count as well.
  heard_.fetch_add(1, std::memory_order_relaxed);
}

size_t ChangeNotices::size() const {
  std::shared_lock lock(mu_);
  size_t n = 0;
  for (const auto& [project, entries] : projects_) n += entries.size();
  return n;
}

std::string NoticeText(std::string_view project, std::string_view kind, std::string_view id) {
  return json::Marshal(json::object{{"project", project}, {"kind", kind}, {"id", id}});
}

void AnnounceChange(redisdb::Client* redis, ChangeNotices* local, std::string_view project, std::string_view kind,
                    std::string_view id) {
  // Forget does not tell the followers; only Heard and ForgetAll do.
  if (local != nullptr) local->Forget(project, kind, id);
  if (redis == nullptr) return;
  try {
    redis->Do({"PUBLISH", std::string(kChangeNoticesChannel), NoticeText(project, kind, id)});
  } catch (const std::exception& e) {
    logger::Errorf("变更通知发送失败 %s/%s/%s: %s", project, kind, id, e.what());
  }
}

}  // namespace cache
