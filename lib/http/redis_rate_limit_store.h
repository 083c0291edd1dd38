// The rate-limit store kept in Redis: each second of the Redis server's clock is a window
// whose budget every instance of the service counts against; an instance leases slices of
// it (one server-side script per slice) and admits from them in memory.
#pragma once

#include <memory>

#include "lib/http/middleware.h"
#include "lib/http/settings.h"

namespace redisdb {
class Client;
}

namespace http {

// Over the limiter's ring (redisdb::NewRing) or any Redis client.
std::shared_ptr<RateLimitStore> NewRedisRateLimitStore(std::shared_ptr<redisdb::Client> redis);

// The store of the settings: a ring over the Redis addresses on RateLimiter's database;
// nullptr when RateLimiter is not enabled (then no Redis is asked for).
std::shared_ptr<RateLimitStore> NewRateLimitStore(const http::Settings& config);

}  // namespace http
