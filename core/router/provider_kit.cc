/*
 * Turns call metadata and request bytes into input for the logic, and its result into a reply.
 * Failures found here are thrown as std::runtime_error; those of the metadata read and the token
 * check pass through unchanged.
 */
#include "core/router/provider_kit.h"

#include <stdexcept>

#include "api/api.pb.h"
#include "lib/auth/token_authority.h"
#include "lib/format/sprintf.h"
#include "lib/grpc/metadata.h"

namespace router::provider {

Called TokenCaller(const ctx::Context& c, const auth::Auther& tokens) {
  const auto md = rpc::metadata::GetMetaData(c);
  if (md.token.empty()) throw std::runtime_error("无Token认证信息");
  if (md.project_id.empty()) throw std::runtime_error("无项目信息");
  return {md.project_id, tokens.ParseUserID(md.token).user_id};
}

db::QueryOption QueryOptionOf(const std::string& bytes) {
  if (bytes.empty()) return {};
  try {
    // Broken JSON and a wrong option both fail inside this try, so they share one message prefix.
    return db::QueryOption::FromJson(json::Parse(bytes));
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("unmarshal query err,%s", e.what()));
  }
}

void Reply(api::Response& reply, const json::value& result) {
  std::string text;
  try {
    // Marshalled before the reply is touched, so a failure leaves it unchanged.
    text = json::Marshal(result);
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("序列化数据错误,%s", e.what()));
  }
  reply.set_status(true);
  reply.set_code(200);
  reply.set_info("ok");
  reply.set_result(std::move(text));
}

}  // namespace router::provider
