// The Flux server's section (top-level `influx`): where geo history queries are sent,
// whatever time-series backend is configured.
#pragma once

#include <cstdint>
#include <string>

namespace settings {

struct Flux {
  std::string host;
  int64_t port = 0;
  std::string username, password;

  template <class V> void Fields(V& v) {
    v("host", host);
    v("port", port);
    v("username", username);
    v.Secret("password", password);
  }
};

}  // namespace settings
