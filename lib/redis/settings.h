// The Redis sections: the client (`App.Redis`) and the database of the rate limiters'
// ring (`App.RateLimiter`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace settings {

struct Redis {
  std::string type;
  std::vector<std::string> addrs;
  std::string password;
  int64_t pool_size = 0;

  template <class V> void Fields(V& v) {
    v("Type", type);
    v("Addrs", addrs);
    v.Secret("Password", password);
    v("PoolSize", pool_size);
  }
};

struct RateLimiter {
  bool enable = false;
  int64_t count = 0;  // requests per second per project
  int64_t redis_db = 0;

  template <class V> void Fields(V& v) {
    v("Enable", enable);
    v("Count", count);
    v("RedisDB", redis_db);
  }
};

}  // namespace settings
