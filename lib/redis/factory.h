// Building the Redis client and the limiters' ring from their settings. Only the
// composition root (core/app), tests and benchmarks include this header, so a change of
// the settings rebuilds this library and them, not every user of redisdb::Client.
#pragma once

#include <memory>

#include "lib/redis/client.h"
#include "lib/redis/settings.h"

namespace redisdb {

// Builds the client from the Redis settings: Type "CLUSTER" in any letter case for a
// cluster seeded by every address, otherwise a single node at the first address
// (database 0). Connect, read and write time-outs are 10 s each. Throws
// "Redis客户端Ping错误: ..." when the server cannot be reached or does not answer PING,
// and an error for an empty address list.
std::shared_ptr<Client> NewClient(const settings::Redis& config);

// The ring over every address of the Redis settings, with its password, on the limiter's
// database; nullptr when the limiter is not enabled. The servers are not contacted here.
std::shared_ptr<Ring> NewRing(const settings::RateLimiter& limiter, const settings::Redis& config);

}  // namespace redisdb
