// AppService.GetToken: the token of an application user for its key and secret,
// through the login logic (its failure counts and locks apply as on GET
// "/core/auth/token").
#pragma once

#include <memory>

#include "platform/core/servers.h"

namespace login::logic {
class Auth;
}

namespace login::provider {

class AppTokenProvider : public core::AppServiceServer {
 public:
  explicit AppTokenProvider(std::shared_ptr<const logic::Auth> auth) : auth_(std::move(auth)) {}

  // The project from the call's metadata ("无项目信息" without one); no token
  // needed.
  void GetToken(const ctx::Context &c, const api::TokenRequest &request, api::Response &reply) override;

 private:
  std::shared_ptr<const logic::Auth> auth_;
};

}  // namespace login::provider
