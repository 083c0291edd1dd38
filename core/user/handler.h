// The HTTP side of users and application users: request to logic call to answer.
#pragma once

#include <memory>

#include "core/user/logic_impl.h"
#include "lib/http/handlers.h"

namespace user::handler {

class User {
 public:
  // `app`: the "/core/app" group (POST forces type "app"; approval notices are errors).
  User(std::shared_ptr<logic::User> users, std::shared_ptr<const auth::Auther> tokens, bool app,
       std::shared_ptr<const frame::ports::LoginVerifier> login = nullptr);

  void Register(http::Context& c) const;
  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;
  void ChangePassword(http::Context& c) const;
  // POST "/core/user/check": the name and password through the login checks, no token.
  void Check(http::Context& c) const;

 private:
  logic::Caller CallerOf(const http::Context& c) const;

  std::shared_ptr<logic::User> users_;
  std::shared_ptr<const auth::Auther> tokens_;
  bool app_;
  std::shared_ptr<const frame::ports::LoginVerifier> login_;
};

}  // namespace user::handler
