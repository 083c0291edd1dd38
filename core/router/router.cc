#include "core/router/router.h"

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

void Router::Register(http::Engine& engine) {
  http::RouterGroup core = engine.Group(Prefixes());
  for (const auto& g : public_groups_) g(core);
  // The check is handed its skippers and asks them itself.
  if (request_check_) core.Use(request_check_);
  for (const auto& g : groups_) g(core);
}

}  // namespace router
