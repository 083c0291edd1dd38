// What every cache reads from: the Redis client shared by the instances, the data
// acquisition that answers a miss, the clock of the process entries and the lifetime the
// caches give their Redis hashes.
#pragma once

#include <chrono>
#include <memory>

#include "lib/acquisition/client.h"
#include "lib/cache/settings.h"
#include "lib/redis/client.h"
#include "lib/util/time_value.h"

namespace cache {

struct Sources {
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<acquisition::DataAquisitionClient> data;
  util::timex::Clock clock = util::timex::SystemNow;
  std::chrono::seconds hash_lifetime{600};

  static Sources Of(std::shared_ptr<redisdb::Client> redis, std::shared_ptr<acquisition::DataAquisitionClient> data,
                    const settings::Cache& config) {
    return Sources{std::move(redis), std::move(data), util::timex::SystemNow,
                   std::chrono::seconds(std::max<int64_t>(config.hash_expire, 0))};
  }
};

}  // namespace cache
