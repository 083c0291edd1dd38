#include "core/router/router.h"

#include "lib/errors/response_error.h"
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

namespace {

// Without a request check nothing vouches for a caller: a start order that lost the
// authentication module serves no API route rather than every route unchecked.
void RefuseUnchecked(http::Context& c) {
  http::ResError(c, errors::ErrNoPerm);
  c.Abort();
}

}  // namespace

void Router::Register(http::Engine& engine) {
  http::RouterGroup core = engine.Group(Prefixes());
  for (const auto& g : public_groups_) g(core);
  // The check is handed its skippers and asks them itself.
  core.Use(request_check_ ? request_check_ : http::HandlerFunc(RefuseUnchecked));
  for (const auto& g : groups_) g(core);
}

}  // namespace router
