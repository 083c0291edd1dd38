// The HTTP side of the records under "/core/oauthApp": the six routes of one record group,
// for administrators only (the route table declares it).
#pragma once

#include <memory>

#include "core/oauth_app/logic_impl.h"
#include "lib/http/handlers.h"

namespace oauth_app::handler {

class OauthApp {
 public:
  explicit OauthApp(std::shared_ptr<const logic::OauthApp> records);

  void Create(http::Context& c) const;
  void Delete(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Get(http::Context& c) const;
  void Query(http::Context& c) const;

 private:
  std::shared_ptr<const logic::OauthApp> records_;
};

}  // namespace oauth_app::handler
