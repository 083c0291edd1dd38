// The service's failed-login limits, used where a project's settings set none: after
// `Count` wrong passwords of one account (or one client) on one console, the account is
// locked for `Time` seconds. The setting `LoginLock`.
#pragma once

#include <cstdint>

namespace settings {

struct LoginLock {
  int64_t count = 10;
  int64_t time = 900;  // seconds

  template <class V> void Fields(V& v) {
    v("Count", count);
    v("Time", time);
  }
};

}  // namespace settings
