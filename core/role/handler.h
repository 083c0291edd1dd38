// The HTTP side of roles: request to role logic call to answer.
#pragma once

#include <memory>

#include "lib/http/handlers.h"
#include "lib/json/json.h"

namespace auth {
class Auther;
}

namespace role::logic {
struct Caller;
class Roles;
}  // namespace role::logic

namespace role::handler {

class Role {
 public:
  Role(std::shared_ptr<logic::Roles> roles, std::shared_ptr<const auth::Auther> tokens);

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;
  void AdminRoleCheck(http::Context& c) const;

 private:
  // The token's user bound to the request's project, its address and request type.
  logic::Caller CallerOf(const http::Context& c) const;

  std::shared_ptr<logic::Roles> roles_;
  std::shared_ptr<const auth::Auther> tokens_;
};

// The body as a role document: the keys of a role only; a key of the wrong kind is 400.
json::object RoleDocOf(json::value body);

}  // namespace role::handler
