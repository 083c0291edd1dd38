#include <stdexcept>

#include "lib/auth/token_check.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"

namespace auth {
namespace {

std::string First(const Metadata& md, const std::string& key) {
  const auto it = md.find(key);
  return it == md.end() ? std::string() : it->second;
}

}  // namespace

std::optional<Metadata> CheckGrpcToken(const TokenCheck& check, const std::vector<OperationSkipperFunc>& skippers,
                                       std::string_view full_method, const Metadata* incoming) {
  // A call naming a project that does not exist goes no further, the token exchange too.
  if (check.project_exists && incoming != nullptr) {
    const std::string named = First(*incoming, "x-request-project");
    if (!named.empty() && !check.project_exists(named)) throw ErrProjectMismatch;
  }
  for (const auto& skip : skippers) {
    if (skip(full_method)) return std::nullopt;
  }
  if (incoming == nullptr) throw std::runtime_error("无法获取元数据");
  const std::string token = First(*incoming, "authorization");
  if (token.empty()) throw std::runtime_error("元数据中无Token认证信息");
  // The HTTP header's scheme word does not belong in the metadata; peers send the bare
  // token, and a prefixed one would fail as a token that does not decode.
  if (token.starts_with("Bearer ")) {
    throw errors::NewResponse(401, errors::codes::kTokenUnverified, nullptr, "%s",
                              "元数据authorization中只放令牌本身,不带\"Bearer \"前缀");
  }
  const std::string project = First(*incoming, "x-request-project");
  logger::Debugf("收到项目[%s]的调用", project);

  const TokenOwner owner = check.auth->ParseUserID(token);
  if (owner.custom.token_type == kTenantToken) {
    const TokenInfo info = check.auth->GenerateToken({std::string(kProjectToken)}, project, check.root_user);
    return Metadata{{"authorization", info.GetAccessToken()}, {"x-request-project", project}};
  }
  if (owner.custom.token_type == kProjectToken) {
    if (project.empty()) throw std::runtime_error("元数据中无项目id信息");
    if (owner.project_id != project) throw std::runtime_error("元数据中项目id与认证中项目id不一致");
    return std::nullopt;
  }
  throw std::runtime_error("未知token类型");
}

}  // namespace auth
