// Who may call a route or a gRPC operation. Every route table row and every gRPC method
// names one kind; the frame enforces it before the handler runs, so a handler only decides
// what the kinds leave to it (whether an object is the caller's own).
//
// Choosing a kind:
// - kPublic: no token read at all (login, captcha, languages, registration, app tokens,
//   the login page's dashboards, static files);
// - kUser: any user of the request's project with a valid token (reads of the project's
//   data, under the data-permission layer where it applies);
// - kOwn: as kUser at the frame; the logic then allows the caller's own object only, or
//   more to an administrator (a user's own profile and password);
// - kAdmin: the root user or an administrator of the project (writes to identities and
//   rights: users, application users, roles, departments, role permissions, settings);
// - kRoot: the configured root user only;
// - kService: the service's own identity: the root user (also the tokens raised from
//   project and tenant tokens) or an enabled application user of the project.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/context/context.h"

namespace frame {

enum class Access : uint8_t { kUndeclared, kPublic, kUser, kOwn, kAdmin, kRoot, kService };

// "public", "user", "own", "admin", "root", "service"; "undeclared" for the default.
std::string_view AccessName(Access kind);

// What one request or call presents for the check.
struct Presented {
  std::string token;    // as the token check left it (exchanged tenant tokens raised)
  std::string project;  // the request's project
};

// Decides whether a caller may pass a route of a kind; the authentication module
// implements it.
class AccessCheck {
 public:
  virtual ~AccessCheck() = default;
  // Returns when the caller may pass; throws the refusal (a missing or invalid token the
  // token errors, anything else 401 "无访问权限"). Never called for kPublic.
  virtual void Require(const ctx::Context& c, Access kind, const Presented& presented) const = 0;
};

// Lets every caller pass: for the tests that serve one domain's routes or providers and
// meet its handlers' own checks (the kinds themselves are core/app/access_test.cc's).
class PassEveryCaller : public AccessCheck {
 public:
  void Require(const ctx::Context&, Access, const Presented&) const override {}
};

}  // namespace frame
