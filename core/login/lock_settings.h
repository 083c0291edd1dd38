// The service's failed-login limits (the setting `LoginLock`). After `Count` wrong
// passwords of one account from one client address on one console, the account is locked
// for that address for `Time` seconds (where a project's settings set no count of their
// own). After `AccountCount` wrong passwords of the account from all addresses within
// `Time`, every client must answer a captcha on the front console, and the management
// console and the token exchange answer after a growing delay; no lock follows from it.
#pragma once

#include <cstdint>

namespace settings {

struct LoginLock {
  int64_t count = 10;
  int64_t time = 900;  // seconds
  int64_t account_count = 50;

  template <class V> void Fields(V& v) {
    v("Count", count);
    v("Time", time);
    v("AccountCount", account_count);
  }
};

}  // namespace settings
