// The token section (`App.JWTAuth`): how the token authority signs, how long a token
// lives and where its blacklist is kept.
#pragma once

#include <cstdint>
#include <string>

namespace settings {

struct JWTAuth {
  bool enable = false;
  std::string signing_method, signing_key;
  int64_t expired = 0;  // seconds
  std::string store, file_path;
  int64_t redis_db = 0;
  std::string redis_prefix;

  template <class V> void Fields(V& v) {
    v("Enable", enable);
    v("SigningMethod", signing_method);
    v.Secret("SigningKey", signing_key);
    v("Expired", expired);
    v("Store", store);
    v("FilePath", file_path);
    v("RedisDB", redis_db);
    v("RedisPrefix", redis_prefix);
  }
};

}  // namespace settings
