/*
 * Builds the handler chains of routes so that the caller check runs ahead of the serving handler.
 * AddRoute and Declared both refuse an undeclared kind first, then place an AccessStep; on a
 * request that step either passes control on or answers the refusal and stops. DeclaredAccess
 * reads the kind back from a finished chain.
 */
#include "core/frame/module/route_table.h"

#include <stdexcept>

#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/engine.h"
#include "lib/http/helpers.h"
#include "lib/http/time_limit.h"

namespace frame {

void AccessStep::operator()(http::Context& c) const {
  if (kind != Access::kPublic) {
    const AccessCheck* const* check = c.Get(kAccessCheckKey);
    if (check != nullptr && *check != nullptr) {
      try {
        (*check)->Require(c.Values(), kind, {http::GetToken(c), http::GetProjectID(c)});
      } catch (...) {
        http::ResError(c, std::current_exception());
        // Keeps the serving handler further down the chain from running after the refusal is
        // answered.
        c.Abort();
        return;
      }
    }
  }
  c.Next();
}

void AddRoute(http::RouterGroup& group, std::string_view method, std::string_view path, Access access,
              http::HandlerFunc serve, std::chrono::seconds time_limit) {
  ThrowWhenUndeclared(access, method, group.BasePath(), path);
  http::HandlersChain chain;
  // The limit goes ahead of the access step, so DeclaredAccess has to search the chain rather than
  // look at its first handler.
  if (time_limit.count() > 0) chain.push_back(http::TimeLimit{time_limit});
  chain.push_back(AccessStep{access});
  chain.push_back([serve = std::move(serve)](http::Context& c) {
    try {
      serve(c);
    } catch (...) {
      c.Header("Count", "");  // a list's total set before the failure is not kept
      http::ResError(c, std::current_exception());
    }
  });
  group.Handle(method, path, std::move(chain));
}

http::HandlersChain Declared(Access kind, http::HandlerFunc handler) {
  ThrowWhenUndeclared(kind, "", "", "");
  // The handler goes in unwrapped: unlike under AddRoute, what it throws is not turned into an
  // answer here.
  return {AccessStep{kind}, std::move(handler)};
}

void ThrowWhenUndeclared(Access kind, std::string_view method, std::string_view base, std::string_view path) {
  if (kind != Access::kUndeclared) return;
  throw std::logic_error("route " + std::string(method) + " " + http::JoinPaths(base, path) +
                         " declares no caller kind");
}

Access DeclaredAccess(const http::HandlersChain& chain) {
  for (const auto& h : chain) {
    if (const auto* step = h.target<AccessStep>()) return step->kind;
  }
  return Access::kUndeclared;
}

}  // namespace frame
