// The etcd section (`App.Etcd`): where the configuration load and the etcd client connect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/settings/section.h"

namespace settings {

struct Etcd {
  std::vector<std::string> endpoints;
  int64_t dial_timeout = 0;  // seconds; 0 waits without limit
  std::string username;
  std::string password;
  Duration auto_sync_interval{0};

  template <class V> void Fields(V& v) {
    v("Endpoints", endpoints);
    v("DialTimeout", dial_timeout);
    v("Username", username);
    v.Secret("Password", password);
    v("AutoSyncInterval", auto_sync_interval);
  }
};

}  // namespace settings
