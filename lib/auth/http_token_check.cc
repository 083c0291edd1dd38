#include "lib/auth/token_check.h"

#include <optional>
#include <string>

#include "lib/errors/codes.h"
#include "lib/http/context.h"
#include "lib/http/helpers.h"
#include "lib/log/logger.h"

namespace auth {

const errors::ResponseError ErrProjectMismatch =
    errors::NewResponse(401, errors::codes::kTokenInvalid, nullptr, "请求的项目id与令牌中项目id不一致");

namespace {

constexpr std::string_view kServiceRequest = "service";

bool ClaimsService(const http::Context& c) { return c.GetHeader("Request-Type") == kServiceRequest; }

// Marks the request when it claims to be the service and its caller is.
void MarkWhenService(http::Context& c, const TokenCheck& check, const TokenOwner& owner) {
  if (!ClaimsService(c)) return;
  bool service = owner.user_id == check.root_user && !check.root_user.empty();
  if (!service && check.is_app_user) {
    try {
      service = check.is_app_user(owner.project_id, owner.user_id);
    } catch (const std::exception& e) {
      logger::WithContext(c.Values()).Warnf("读取应用登录信息错误: %s", e.what());
    }
  }
  if (service) MarkServiceCaller(c);
}

}  // namespace

std::string GetRequestType(const http::Context& c) {
  std::string type = c.GetHeader("Request-Type");
  if (type.empty()) return "user";
  if (type == kServiceRequest) {
    const bool* verified = c.Get(kServiceCallerKey);
    if (verified == nullptr || !*verified) return "user";
  }
  return type;
}

void MarkServiceCaller(http::Context& c) { c.Set(kServiceCallerKey, true); }

TokenOwner RequestCaller(const http::Context& c, const Auther& auth) {
  const std::string token = http::GetToken(c);
  if (token.empty()) throw errors::ErrNotToken;
  TokenOwner owner = auth.ParseUserID(token);
  if (owner.custom.token_type == kProjectToken && owner.project_id != http::GetProjectID(c)) {
    throw ErrProjectMismatch;
  }
  return owner;
}

bool ProjectlessPath(std::string_view path) {
  // "/core/wechat" is the account server's callback: it sends no project, its events name theirs.
  static constexpr std::string_view kPaths[] = {"/core/register/admin", "/core/auth/captcha", "/core/auth/i18n",
                                                "/core/auth/user", "/core/crypto/getPublicKey", "/core/time",
                                                "/core/wechat"};
  // Static files and the interface document read no project.
  if (!path.starts_with("/core/") || path.starts_with("/core/swagger/")) return true;
  for (std::string_view p : kPaths) {
    if (path == p) return true;
  }
  return false;
}

http::HandlerFunc HttpTokenMiddleware(TokenCheck check, std::vector<http::SkipperFunc> skippers) {
  return [check = std::move(check), skippers = std::move(skippers)](http::Context& c) {
    // A path no route serves answers 404 whatever the project.
    std::optional<std::string> checked;  // the project, read once for the check and the token
    if (check.project_exists && !c.FullPath().empty() && !ProjectlessPath(c.request().path)) {
      bool exists = false;
      try {
        checked = http::GetProjectID(c);
        exists = check.project_exists(*checked);
      } catch (const std::exception&) {
        return http::ResError(c, std::current_exception());
      }
      if (!exists) return http::ResError(c, ErrProjectMismatch);
    }
    std::string token = http::GetToken(c);
    if (http::SkipHandler(c, skippers)) {
      // Public paths pass whatever they carry; a caller claiming to be the service is
      // still verified, so that later checks can trust the request type.
      if (!token.empty() && ClaimsService(c)) {
        try {
          MarkWhenService(c, check, check.auth->ParseUserID(token));
        } catch (const errors::ResponseError&) {
        }
      }
      c.Next();
      return;
    }
    if (token.empty()) {
      c.Next();
      return;
    }
    const std::string project = checked ? std::move(*checked) : http::GetProjectID(c);
    TokenOwner owner;
    bool exchanged = false;
    try {
      owner = check.auth->ParseUserID(token);
      if (owner.custom.token_type == kTenantToken) {
        const TokenInfo info = check.auth->GenerateToken({std::string(kProjectToken)}, project, check.root_user);
        c.request().headers.Set("Authorization", info.AuthorizationValue());
        exchanged = true;
        owner = TokenOwner{{std::string(kProjectToken)}, project, check.root_user};
      } else if (owner.custom.token_type == kProjectToken && owner.project_id != project) {
        throw ErrProjectMismatch;
      }
    } catch (const errors::ResponseError& e) {
      http::ResError(c, e);
      return;
    }
    MarkWhenService(c, check, owner);
    c.Set(kVerifiedTokenKey, VerifiedToken{exchanged ? http::GetToken(c) : std::move(token), std::move(owner)});
    c.Next();
  };
}

}  // namespace auth
