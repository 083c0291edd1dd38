// A lease in Redis without an owner (owned_lease.h has one that is renewed and released):
// the first caller of a key within the hold time gets it, so that work
// several instances would start (a scheduled firing) runs once. The key lapses by itself;
// nobody releases it, so a firing's key (its plan and scheduled time) never runs twice.
#pragma once

#include <chrono>
#include <string>

#include "lib/redis/client.h"

namespace redisdb {

// True when this caller took the lease. A failing server throws.
inline bool TakeLease(Client& redis, std::string key, std::chrono::milliseconds hold, std::string owner = "1") {
  return redis.SetNX(std::move(key), std::move(owner), hold);
}

}  // namespace redisdb
