#include "lib/auth/skip_lists.h"

namespace auth {

const std::vector<std::string>& HttpTokenSkipPrefixes() {
  static const std::vector<std::string> kPrefixes = {
      "/core/site",          "/core/message",      "/core/theme",          "/core/wechat",
      "/core/sms",           "/core/auth/login",   "/core/auth/user",      "/core/auth/token",
      "/core/auth/oauth",    "/core/catalog",      "/core/ws",             "/core/auth/phone",
      "/core/auth/captcha",  "/core/auth/projectToken", "/core/media/systemDefaultIcon", "/core/register",
      "/core/systemVariable", "/core/time",        "/core/auth/tag",       "/core/setting",
      "/core/setting/part",
  };
  return kPrefixes;
}

const std::vector<std::string>& HttpTokenSkipExpressions() {
  static const std::vector<std::string> kExpressions = {
      "/(.+)/pprof",
      "(?i:html|htm|gif|jpg|jpeg|bmp|png|ico|txt|js|css|json|map|svg|wav|mp3|mp4|obj|glb|gltf|fbx|mtl|ply|3mf|bin|"
      "wasm|ppt|doc|xlsx|pdf|xls|docx|dwg)$",
  };
  return kExpressions;
}

std::vector<http::SkipperFunc> HttpTokenSkippers() {
  return {http::AllowPathPrefixSkipper(HttpTokenSkipPrefixes()),
          http::AllowMatchRegexpSkipper(HttpTokenSkipExpressions())};
}

OperationSkipperFunc AllowOperationSkipper(std::vector<std::string> prefixes) {
  return [prefixes = std::move(prefixes)](std::string_view full_method) {
    for (const auto& p : prefixes) {
      if (full_method.substr(0, p.size()) == p) return true;
    }
    return false;
  };
}

const std::vector<std::string>& GrpcTokenSkipOperations() {
  static const std::vector<std::string> kOperations = {"/core.AppService/GetToken"};
  return kOperations;
}

std::vector<OperationSkipperFunc> GrpcTokenSkippers() { return {AllowOperationSkipper(GrpcTokenSkipOperations())}; }

}  // namespace auth
