// The outside services' access tokens of a project in Redis: one text key per project and
// service (the project id, "@#$" and the service's name), expiring with the token.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace redisdb {
class Client;
}

namespace messaging::store {

class TokenCache {
 public:
  explicit TokenCache(std::shared_ptr<redisdb::Client> redis) : redis_(std::move(redis)) {}

  static std::string Key(std::string_view project, std::string_view name);

  // The cached token; none when the key is missing or Redis fails (a fetch follows).
  std::optional<std::string> Get(std::string_view project, std::string_view name) const;
  // Throws on a Redis failure.
  void Put(std::string_view project, std::string_view name, const std::string& token,
           std::chrono::seconds lifetime) const;

 private:
  std::shared_ptr<redisdb::Client> redis_;
};

}  // namespace messaging::store
