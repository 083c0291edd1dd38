// The blacklist answered from memory: every instance keeps the revoked tokens of the
// Redis blacklist with their end times, loaded (SCAN over the blacklist keys) each time
// its subscription to the revocation channel is confirmed and fed by the channel after
// that; an entry is dropped at its end time. While the subscription is not confirmed live
// (at start, after a loss, during a reconnect) a check asks Redis, as the plain blacklist
// does, so there is no moment in which a token revoked elsewhere passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/auth/mirror_feed.h"
#include "lib/auth/token_authority.h"
#include "lib/redis/address.h"
#include "lib/redis/connection.h"
#include "lib/util/time_value.h"

namespace auth {

class RevocationSet : public Storer {
 public:
  // Subscribes at `address` (a node of the client's Redis) to the revocation channel of
  // the blacklist's prefix.
  RevocationSet(std::shared_ptr<RedisStore> blacklist, redisdb::Address address, redisdb::NodeOptions options,
                util::timex::Clock clock = util::timex::SystemNow);
  // Listens on the revocation channel of a feed shared with other mirrors, not yet started
  // (the caller starts it once every mirror listens).
  RevocationSet(std::shared_ptr<RedisStore> blacklist, std::shared_ptr<MirrorFeed> feed,
                util::timex::Clock clock = util::timex::SystemNow);
  ~RevocationSet() override;

  bool Check(std::string_view token) override;
  void Set(const std::string& token, std::chrono::milliseconds lifetime) override;

  // Ends the feed's subscription (at shutdown, before the Redis client closes); checks ask
  // Redis.
  void Stop();
  // Whether the subscription is confirmed live.
  bool live() const;
  // Whether a check now is answered from memory: live, with all it received handed over.
  bool current() const;
  // The entries held (expired ones included until they are swept).
  size_t size() const;

 private:
  int64_t NowMs() const;
  void Load();
  void Add(std::string token, int64_t end_ms);
  void Sweep();

  std::shared_ptr<RedisStore> blacklist_;
  util::timex::Clock clock_;
  mutable std::shared_mutex mu_;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // token -> end (Unix ms); 0: no end. Looked up by the checked text, without a copy.
  std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>> ends_;
  // ends_.size(), published after every change while the lock is held: a check that finds
  // it 0 answers without the lock. An entry the feed added is handed over before the feed
  // counts as current, so a check that saw the feed current sees its count too.
  std::atomic<size_t> held_{0};
  void PublishHeld() { held_.store(ends_.size(), std::memory_order_release); }
  int64_t last_sweep_ms_ = 0;
  std::shared_ptr<MirrorFeed> feed_;
};

}  // namespace auth
