// The password-hash section (the core setting `PasswordHash`): the argon2id cost of new
// passwords. Stored hashes carry their own cost, so a change applies to new writes only.
#pragma once

#include <cstdint>

namespace settings {

struct PasswordHash {
  int64_t memory_kib = 19456;
  int64_t iterations = 2;
  int64_t parallelism = 1;

  template <class V> void Fields(V& v) {
    v("MemoryKiB", memory_kib);
    v("Iterations", iterations);
    v("Parallelism", parallelism);
  }
};

}  // namespace settings
