// The users' session marks answered from memory: an instance keeps the marks it has read
// (an absent mark too) and forgets a user's entry when the change is announced on
// kSessionMarksChannel, everything when its subscription is confirmed anew or lost. While
// the subscription is not current (at start, after a loss, during a reconnect, with
// announcements not yet handed over) every read asks Redis, as the plain marks do, so no
// moment exists in which a token whose sessions ended elsewhere passes.
//
// Each thread remembers the last mark it was answered, with the mirror's generation then:
// while the generation has not moved nothing was forgotten, so the same user asked again
// on that thread is answered by comparing the names, without the lock or the hash.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/auth/mirror_feed.h"
#include "lib/auth/session_marks.h"

namespace auth {

class SessionMarkMirror : public SessionMarks {
 public:
  // Subscribes at `address` (the node of `redis`).
  SessionMarkMirror(std::shared_ptr<redisdb::Client> redis, redisdb::Address address, redisdb::NodeOptions options,
                    util::timex::Clock clock = util::timex::SystemNow);
  // Listens on kSessionMarksChannel of a feed shared with other mirrors, not yet started
  // (the caller starts it once every mirror listens).
  SessionMarkMirror(std::shared_ptr<redisdb::Client> redis, std::shared_ptr<MirrorFeed> feed,
                    util::timex::Clock clock = util::timex::SystemNow);
  ~SessionMarkMirror() override;

  std::optional<int64_t> ValidFrom(const std::string& project, const std::string& user) const override;
  void EndSessions(const std::string& project, const std::string& user) const override;

  // Ends the feed's subscription (at shutdown, before the Redis client closes); reads ask
  // Redis.
  void Stop();
  bool live() const;
  bool current() const;
  // The entries held.
  size_t size() const;

 private:
  void Forget(const std::string& key) const;
  void ForgetAll() const;
  void Remember(const std::string& project, const std::string& user, uint64_t generation,
                std::optional<int64_t> mark) const;

  mutable std::shared_mutex mu_;
  mutable std::unordered_map<std::string, std::optional<int64_t>> marks_;  // project '\0' user -> mark
  // Moves on with every forgetting (under the lock), so that a read from Redis that raced
  // one is not kept, and no thread's memo of a mark outlives the entry it was read from.
  mutable std::atomic<uint64_t> generation_{0};
  std::shared_ptr<MirrorFeed> feed_;
  const uint64_t id_;  // names this mirror in a thread's memo; never reused
};

}  // namespace auth
