// The client's own access token: obtained with the settings' access and secret key from
// the tenant service ("tenant" keys) or from the core for the settings' project
// ("project" keys), and kept until its `expiresAt` second.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>

#include "platform/client/service.h"
#include "platform/client/settings.h"

namespace platform::client {

inline constexpr const char* kTenantTokenMethod = "/vsk.UserService/GetToken";
inline constexpr const char* kProjectTokenMethod = "/core.AppService/GetToken";

class TokenClient final : public TokenSource {
 public:
  explicit TokenClient(Config config);

  // The services that issue the tokens; set once, before the first Token().
  void SetClient(Service* vsk, Service* core);

  // The held token while the current second is before its expiry (read under a shared
  // lock), else a new one: one request in flight, other threads wait for its result.
  // Throws errors::ResponseError; a failed request keeps the held token.
  std::string Token() override;

 private:
  struct Held {
    std::string access_token;
    int64_t expires_at = 0;  // Unix seconds
  };

  bool Valid() const;
  Held Fetch();

  const Config config_;
  Service* vsk_ = nullptr;
  Service* core_ = nullptr;
  mutable std::shared_mutex mu_;
  bool has_token_ = false;
  Held token_;
};

}  // namespace platform::client
