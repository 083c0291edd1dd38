/*
 * Looks a mark up in up to three places: the calling thread's last answer, the map shared by the
 * threads, then Redis through SessionMarks, whose result fills the first two. The feed's callbacks
 * work the other way and remove entries, as EndSessions does for its own user. generation_ ties
 * both directions together: each removal moves it, which exposes a memo or a Redis read begun
 * before the move as outdated.
 */
#include "lib/auth/session_mark_mirror.h"

#include "lib/json/json.h"
#include "lib/log/logger.h"

namespace auth {

namespace session_mirror_detail {

// Beyond this many users the entries are dropped and read again as they are asked for.
constexpr size_t kMaxEntries = 100'000;

// The zero byte keeps pairs apart that would otherwise join to the same text: ("ab", "c") and
// ("a", "bc") would both be "abc".
std::string EntryKey(const std::string& project, const std::string& user) {
  std::string key;
  key.reserve(project.size() + 1 + user.size());
  key.append(project).push_back('\0');
  key.append(user);
  return key;
}

// The entry an announcement names; nullopt when it names none clearly.
std::optional<std::string> AnnouncedKey(std::string_view payload) {
  try {
    const json::value v = json::Parse(payload);
    const json::object* o = v.if_object();
    if (o == nullptr) return std::nullopt;
    const json::value* project = o->if_contains("project");
    const json::value* user = o->if_contains("user");
    if (project == nullptr || !project->is_string() || user == nullptr || !user->is_string()) return std::nullopt;
    return EntryKey(std::string(project->get_string()), std::string(user->get_string()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Ids start at 1, so a fresh LastMark with mirror_id 0 matches no mirror.
std::atomic<uint64_t> next_mirror_id{1};

// The last mark this thread was answered from a mirror's memory.
struct LastMark {
  uint64_t mirror_id = 0;
  uint64_t generation = 0;
  std::string project, user;
  std::optional<int64_t> mark;
};
thread_local LastMark last_mark;

}  // namespace session_mirror_detail

using namespace session_mirror_detail;

SessionMarkMirror::SessionMarkMirror(std::shared_ptr<redisdb::Client> redis, redisdb::Address address,
                                     redisdb::NodeOptions options, util::timex::Clock clock)
    : SessionMarkMirror(std::move(redis), std::make_shared<MirrorFeed>(std::move(address), std::move(options)),
                        std::move(clock)) {
  // Comes after the delegated constructor has registered the callbacks, since a feed is started
  // once its mirrors listen.
  feed_->Start();
}

SessionMarkMirror::SessionMarkMirror(std::shared_ptr<redisdb::Client> redis, std::shared_ptr<MirrorFeed> feed,
                                     util::timex::Clock clock)
    : SessionMarks(std::move(redis), std::move(clock)),
      feed_(std::move(feed)),
      id_(next_mirror_id.fetch_add(1, std::memory_order_relaxed)) {
  feed_->Listen(std::string(kSessionMarksChannel),
                MirrorFeed::Listener{
                    // Whatever was held may have changed while nothing was heard.
                    .subscribed = [this] { ForgetAll(); },
                    .message =
                        [this](std::string_view payload) {
                          // An announcement that names no user clearly could be anyone's.
                          if (auto key = AnnouncedKey(payload)) {
                            Forget(*key);
                          } else {
                            ForgetAll();
                          }
                        },
                    .lost =
                        [this] {
                          ForgetAll();
                          logger::Warnf("会话标记订阅中断: 令牌检查改为逐次查询 Redis");
                        },
                });
}

// The feed's callbacks hold `this` and a shared feed can outlive the mirror, so it is stopped
// while the map and its lock still exist.
SessionMarkMirror::~SessionMarkMirror() { Stop(); }

void SessionMarkMirror::Stop() { feed_->Stop(); }

bool SessionMarkMirror::live() const { return feed_->live(); }

bool SessionMarkMirror::current() const { return feed_->current(); }

size_t SessionMarkMirror::size() const {
  std::shared_lock lock(mu_);
  return marks_.size();
}

std::optional<int64_t> SessionMarkMirror::ValidFrom(const std::string& project, const std::string& user) const {
  if (!current()) return SessionMarks::ValidFrom(project, user);
  // The feed was current: every forgetting it handed over has moved the generation already.
  const LastMark& last = last_mark;
  if (last.mirror_id == id_ && last.generation == generation_.load(std::memory_order_acquire) &&
      last.user == user && last.project == project) {
    return last.mark;
  }
  const std::string key = EntryKey(project, user);
  uint64_t generation = 0;
  {
    std::shared_lock lock(mu_);
    // Taken before Redis is asked, under the lock that guards the map. If it is 7 here and an
    // announcement makes it 8 while the read runs, the comparison below fails, and the possibly
    // old mark is returned but not kept.
    generation = generation_.load(std::memory_order_relaxed);
    if (auto it = marks_.find(key); it != marks_.end()) {
      Remember(project, user, generation, it->second);
      return it->second;
    }
  }
  std::optional<int64_t> mark = SessionMarks::ValidFrom(project, user);
  std::unique_lock lock(mu_);
  // Kept only when nothing was forgotten meanwhile: the read may predate the change.
  if (generation_.load(std::memory_order_relaxed) == generation) {
    if (marks_.size() >= kMaxEntries) {
      marks_.clear();
      // Dropping the entries counts as a forgetting too. Remember below therefore loads the
      // generation again: a memo stored with the old number would never match.
      generation_.fetch_add(1, std::memory_order_release);
    }
    marks_.emplace(key, mark);
    Remember(project, user, generation_.load(std::memory_order_relaxed), mark);
  }
  return mark;
}

void SessionMarkMirror::Remember(const std::string& project, const std::string& user, uint64_t generation,
                                 std::optional<int64_t> mark) const {
  LastMark& last = last_mark;
  last.mirror_id = id_;
  last.generation = generation;
  last.project.assign(project);
  last.user.assign(user);
  last.mark = mark;
}

// Redis is written first: forgetting before the write would let a concurrent read put the old mark
// back under the new generation.
void SessionMarkMirror::EndSessions(const std::string& project, const std::string& user) const {
  SessionMarks::EndSessions(project, user);
  Forget(EntryKey(project, user));  // at once here, whatever the channel does
}

// The generation moves even when no entry is held, because a read of that key may be in flight
// with nothing in the map yet.
void SessionMarkMirror::Forget(const std::string& key) const {
  std::unique_lock lock(mu_);
  marks_.erase(key);
  generation_.fetch_add(1, std::memory_order_release);
}

void SessionMarkMirror::ForgetAll() const {
  std::unique_lock lock(mu_);
  marks_.clear();
  generation_.fetch_add(1, std::memory_order_release);
}

}  // namespace auth
