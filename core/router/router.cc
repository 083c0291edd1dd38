#include "core/router/router.h"

#include <stdexcept>

#include "core/frame/module/route_table.h"
#include "core/router/test_support.h"
#include "lib/errors/response_error.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"

namespace router {

const std::vector<std::string>& RequestCheckSkipPrefixes() {
  static const std::vector<std::string> kPrefixes = {
      "/core/auth/login",    "/core/users/register", "/core/auth/token",  "/core/auth/projectToken",
      "/core/auth/user",     "/core/auth/captcha",   "/core/register/admin", "/core/register",
      "/core/time",          "/core/catalog",        "/core/auth/phone",  "/core/user/setting",
      "/core/setting",       "/core/setting/part",   "/core/wechat",
  };
  return kPrefixes;
}

std::vector<http::SkipperFunc> RequestCheckSkippers() {
  return {
      http::AllowPathPrefixSkipper(RequestCheckSkipPrefixes()),
      http::AllowMethodAndPathPrefixSkipper({"POST/core/configDb/upload"}),
      http::AllowMatchRegexpSkipper({R"((?i)\.(html|htm|gif|jpg|jpeg|bmp|png|ico|txt|js|css|json|map|svg|wav|mp3|mp4)$)"}),
  };
}

std::vector<DeclaredRoute> DeclaredRoutes(const http::Engine& engine, std::string_view prefix, size_t from) {
  std::vector<DeclaredRoute> out;
  const auto& all = engine.Routes();
  for (size_t i = from; i < all.size(); ++i) {
    const http::RouteInfo& r = all[i];
    if (r.path.compare(0, prefix.size(), prefix) != 0) continue;
    const http::HandlersChain* chain = engine.RouteHandlers(r.method, r.path);
    out.push_back({r.method, r.path, chain ? frame::DeclaredAccess(*chain) : frame::Access::kUndeclared});
  }
  return out;
}

namespace {

// Without a request check nothing vouches for a caller: a start order that lost the
// authentication module serves no API route rather than every route unchecked.
void RefuseUnchecked(http::Context& c) {
  http::ResError(c, errors::ErrNoPerm);
  c.Abort();
}

}  // namespace

void PassEveryRequest(http::Context& c) { c.Next(); }

void Router::Register(http::Engine& engine) {
  // Only the routes of this table are checked below (the profiling pages come before).
  const size_t earlier = engine.Routes().size();
  http::RouterGroup core = engine.Group(Prefixes());
  for (const auto& g : public_groups_) g(core);
  // The check is handed its skippers and asks them itself.
  core.Use(request_check_ ? request_check_ : http::HandlerFunc(RefuseUnchecked));
  // The routes' own steps ask the access check they find on the request.
  core.Use([check = access_check_.get()](http::Context& c) {
    c.Set(frame::kAccessCheckKey, check);
    c.Next();
  });
  for (const auto& g : groups_) g(core);

  const std::vector<DeclaredRoute> routes = DeclaredRoutes(engine, Prefixes(), earlier);
  for (const auto& r : routes) {
    if (r.access == frame::Access::kUndeclared) {
      throw std::logic_error("route " + r.method + " " + r.path + " declares no caller kind");
    }
    if (r.access != frame::Access::kPublic && !access_check_) {
      throw std::logic_error("route " + r.method + " " + r.path + " needs a caller check, and none is set");
    }
  }
}

}  // namespace router
