// The state behind the simultaneous-login limits, shared by every instance through Redis:
// per project, three hashes of JSON maps (client mark -> expiry for each console's users,
// user id -> expiry for roles), and the users' login results under "<project>/login".
// Read, change and write are separate commands; a change made meanwhile by another
// instance can be lost, and the next request of that client records it again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "lib/json/json.h"

namespace redisdb {
class Client;
}

namespace auth::store {

// Client mark (or user id for roles) -> expiry in Unix seconds.
using LimitMap = std::map<std::string, int64_t>;

enum class LimitFamily {
  kFront,  // "<project>:loginIPCache", field user id
  kAdmin,  // "<project>:loginIPCacheAdmin", field user id
  kRole,   // "<project>:loginRoleCache", field role id
};

class LoginLimit {
 public:
  explicit LoginLimit(std::shared_ptr<redisdb::Client> redis) : redis_(std::move(redis)) {}

  // The stored JSON text, or "{}" when the hash or the field is missing. Redis failures
  // throw as they are.
  std::string GetByDB(LimitFamily family, const std::string& project, const std::string& id) const;
  // The decoded map; a text that is not such a map throws the decoder's error.
  LimitMap Get(LimitFamily family, const std::string& project, const std::string& id) const;
  // Replaces the whole field; "更新缓存数据错误, %v" on a failed write.
  void TriggerUpdate(LimitFamily family, const std::string& project, const std::string& id,
                     const LimitMap& entries) const;

  // The user's login result from "<project>/login". A missing field throws
  // redisdb::NilError; numbers come back as doubles.
  json::object GetUserInfo(const std::string& project, const std::string& user) const;

 private:
  std::shared_ptr<redisdb::Client> redis_;
};

}  // namespace auth::store
