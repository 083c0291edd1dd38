#include "core/router/router.h"

#include "core/router/static_files.h"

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

Router::Router(std::string file_server_root) : file_server_root_(std::move(file_server_root)) {}

void Router::Register(http::Engine& engine) {
  http::RouterGroup core = engine.Group(Prefixes());
  if (!file_server_root_.empty()) ServeStaticFiles(core, "/fileServer", file_server_root_);
  core.Use(RequestCheckMiddleware(request_check_, RequestCheckSkippers()));
  for (const auto& g : groups_) g(core);
}

}  // namespace router
