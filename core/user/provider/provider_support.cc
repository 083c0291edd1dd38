#include "core/user/provider/provider_support.h"

#include <stdexcept>

#include "api/api.pb.h"
#include "lib/auth/token_authority.h"
#include "lib/entity/kinds.h"
#include "lib/format/sprintf.h"
#include "lib/grpc/metadata.h"

namespace user::provider::support {

Called Metadata(const ctx::Context& c, bool need_token) {
  const auto md = rpc::metadata::GetMetaData(c);
  if (need_token && md.token.empty()) throw std::runtime_error("无Token认证信息");
  if (md.project_id.empty()) throw std::runtime_error("无项目信息");
  return {md.project_id, md.token};
}

logic::Caller ReaderOf(const auth::Auther& tokens, const Called& called) {
  logic::Caller caller;
  caller.user_id = tokens.ParseUserID(called.token).user_id;
  return caller;
}

db::QueryOption QueryOf(const std::string& bytes) {
  if (bytes.empty()) return {};
  try {
    return db::QueryOption::FromJson(json::Parse(bytes));
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("unmarshal query err,%s", e.what()));
  }
}

json::object UserDocOf(const std::string& bytes) {
  json::value v = json::Parse(bytes);
  if (!v.is_object()) throw std::runtime_error("json: cannot unmarshal into the user document");
  const auto& kind = entity::UserSchemaNoStruct();
  kind.ToEntity(v.get_object());  // a value of the wrong kind fails here
  return kind.Encode(v.get_object());
}

void Reply(api::Response& reply, const json::value& result) {
  std::string text;
  try {
    text = json::Marshal(result);
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("序列化数据错误,%s", e.what()));
  }
  reply.set_status(true);
  reply.set_code(200);
  reply.set_info("ok");
  reply.set_result(std::move(text));
}

}  // namespace user::provider::support
