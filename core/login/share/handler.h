// The HTTP side of share links: POST "/core/auth/shareDashboard/:id" and
// "/core/auth/share/:id", for any signed-in user of the project (the logic refuses share
// users). The answer's "token" goes into the header "Token" too.
#pragma once

#include <memory>

#include "core/login/share/logic.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace login::share::handler {

class Shares {
 public:
  Shares(std::shared_ptr<const share::Shares> shares, std::shared_ptr<const auth::Auther> tokens);

  void ShareDashboardByID(http::Context& c) const;
  void ShareByID(http::Context& c) const;

 private:
  std::shared_ptr<const share::Shares> shares_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace login::share::handler
