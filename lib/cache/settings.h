// The caches' section (`App.Cache`).
#pragma once

#include <cstdint>

namespace settings {

struct Cache {
  // Seconds a record hash lives in Redis from the first cache write that finds it without
  // an expiry; 0 keeps the hashes without one. A document written back from a read that
  // raced a writer's invalidation is thus gone within this time at the latest.
  int64_t hash_expire = 600;

  template <class V>
  void Fields(V& v) {
    v("HashExpire", hash_expire);
  }
};

}  // namespace settings
