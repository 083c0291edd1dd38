#include "core/router/router.h"

namespace router {

std::vector<http::SkipperFunc> RequestCheckSkippers() {
  return {
      http::AllowPathPrefixSkipper({"/core/auth/login", "/core/users/register", "/core/auth/token",
                                    "/core/auth/projectToken", "/core/auth/user", "/core/auth/captcha",
                                    "/core/register/admin", "/core/register", "/core/time", "/core/catalog",
                                    "/core/auth/phone", "/core/user/setting", "/core/setting", "/core/setting/part",
                                    "/core/wechat"}),
      http::AllowMethodAndPathPrefixSkipper({"POST/core/configDb/upload"}),
      http::AllowMatchRegexpSkipper({R"((?i)\.(html|htm|gif|jpg|jpeg|bmp|png|ico|txt|js|css|json|map|svg|wav|mp3|mp4)$)"}),
  };
}

http::HandlerFunc RequestCheckMiddleware(RequestCheck check, std::vector<http::SkipperFunc> skippers) {
  return [check = std::move(check), skippers = std::move(skippers)](http::Context& c) {
    if (!check || http::SkipHandler(c, skippers)) return c.Next();
    check(c);
  };
}

void Router::Register(http::Engine& engine) {
  http::RouterGroup core = engine.Group(Prefixes());
  for (const auto& g : public_groups_) g(core);
  core.Use(RequestCheckMiddleware(request_check_, RequestCheckSkippers()));
  for (const auto& g : groups_) g(core);
}

}  // namespace router
