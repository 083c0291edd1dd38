// The subscription behind a mirror of Redis state held in memory (the revocation set, the
// session marks): a mirror answers from memory only while its channel is current, that is
// live and with everything the server sent handed over; otherwise it asks Redis.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "lib/redis/address.h"
#include "lib/redis/connection.h"
#include "lib/redis/subscriber.h"

namespace auth {

class LiveChannel {
 public:
  LiveChannel(redisdb::Address address, redisdb::NodeOptions options, std::string channel,
              redisdb::Subscriber::Callbacks callbacks)
      : subscriber_(std::make_unique<redisdb::Subscriber>(std::move(address), std::move(options), std::move(channel),
                                                          std::move(callbacks))) {}

  // Whether the subscription is confirmed live.
  bool live() const {
    std::shared_lock lock(mu_);
    return subscriber_ && subscriber_->live();
  }
  // Live, with all it received handed over: a check now may be answered from memory.
  bool current() const {
    std::shared_lock lock(mu_);
    return subscriber_ && subscriber_->live() && subscriber_->caught_up();
  }
  // Ends the subscription and joins its thread (at shutdown, before the Redis client
  // closes); from then on the mirror asks Redis.
  void Stop() {
    std::unique_ptr<redisdb::Subscriber> ending;
    {
      std::unique_lock lock(mu_);
      ending = std::move(subscriber_);
    }
    ending.reset();
  }

 private:
  mutable std::shared_mutex mu_;
  std::unique_ptr<redisdb::Subscriber> subscriber_;
};

}  // namespace auth
