// The HTTP fronts of logging in: captcha, login, refresh, logout, application and tenant
// tokens, the language list and the own profile.
#pragma once

#include <memory>

#include "core/login/logic.h"
#include "core/record/count/reads.h"
#include "lib/http/handlers.h"

namespace login::handler {

class Auth {
 public:
  explicit Auth(std::shared_ptr<const logic::Auth> logic,
                std::shared_ptr<const record::count::logic::TagCounts> tags = nullptr)
      : logic_(std::move(logic)), tags_(std::move(tags)) {}

  void Captcha(http::Context& c) const;
  void Login(http::Context& c) const;
  void RefreshToken(http::Context& c) const;
  void AppToken(http::Context& c) const;
  void ProjectToken(http::Context& c) const;
  void Logout(http::Context& c) const;
  void Languages(http::Context& c) const;
  void GetCurrentUserInfo(http::Context& c) const;
  void ModifyCurrentUserInfo(http::Context& c) const;
  void LoginDashboard(http::Context& c) const;
  // GET "/core/auth/tag": the project's data-point counts, read without a token.
  void GetModelNodeTagSum(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Auth> logic_;
  std::shared_ptr<const record::count::logic::TagCounts> tags_;
};

// Where a request comes from: the frame's client address for counts and duties, and for
// logs the first "X-Forwarded-For" entry, else "X-Real-Ip", else the client address.
logic::Client ClientOf(const http::Context& c);

// The language list served by "/core/auth/i18n" (JSON text built into the service).
std::string_view LanguageList();

}  // namespace login::handler
