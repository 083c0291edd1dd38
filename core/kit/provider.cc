/*
 * Turns the raw parts of a gRPC call into typed values, and a logic result into the reply. The
 * metadata gives the project and token, the token gives the user, and the request bytes are parsed
 * as a query option, a condition or documents. Failures leave as exceptions; nothing here writes
 * an error into the reply.
 */
#include "core/kit/provider.h"

#include <stdexcept>

#include "api/api.pb.h"
#include "lib/auth/token_authority.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/grpc/metadata.h"

namespace kit::provider {

Metadata MetadataOf(const ctx::Context& c, bool need_token, bool need_project) {
  auto md = rpc::metadata::GetMetaData(c);
  if (need_token && md.token.empty()) throw errors::New400Response(400, "无Token认证信息");
  if (need_project && md.project_id.empty()) throw errors::New400Response(400, "无项目信息");
  return {std::move(md.project_id), std::move(md.token)};
}

Called TokenCaller(const ctx::Context& c, const auth::Auther& tokens) {
  Metadata md = MetadataOf(c, true);
  return {std::move(md.project), tokens.ParseUserID(md.token).user_id};
}

db::QueryOption QueryOptionOf(const std::string& bytes) {
  if (bytes.empty()) return {};
  try {
    return db::QueryOption::FromJson(json::Parse(bytes));
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("unmarshal query err,%s", e.what()));
  }
}

json::object FilterOf(const std::string& bytes) {
  if (bytes.empty()) return {};
  json::value v;
  try {
    v = json::Parse(bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("unmarshal query err,%s", e.what()));
  }
  // Thrown outside the try, because the catch above would wrap this message and repeat its prefix.
  if (!v.is_object()) throw std::runtime_error("unmarshal query err,query is not a JSON object");
  return std::move(v.get_object());
}

json::object DocumentOf(const std::string& bytes) {
  // Empty bytes get no default as they do in FilterOf: they go to the parser, and what it throws
  // passes on unwrapped.
  json::value v = json::Parse(bytes);
  if (!v.is_object()) throw std::runtime_error("data is not a JSON object");
  return std::move(v.get_object());
}

std::vector<json::object> DocumentsOf(const std::string& bytes) {
  json::value v = json::Parse(bytes);
  if (!v.is_array()) throw std::runtime_error("data is not a JSON list of objects");
  std::vector<json::object> out;
  out.reserve(v.get_array().size());
  for (auto& e : v.get_array()) {
    // One wrong element fails the whole list: [{}, 1] throws at the second, and the document
    // already taken is dropped.
    if (!e.is_object()) throw std::runtime_error("data is not a JSON list of objects");
    out.push_back(std::move(e.get_object()));
  }
  return out;
}

const json::object& StatusOk() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const json::object ok{{"status", "ok"}};
  return ok;
}

void Reply(api::Response& reply, const json::value& result) {
  std::string text;
  try {
    // Serialized before any field is set, so a failure leaves the reply as it was.
    text = json::Marshal(result);
  } catch (const std::exception& e) {
    throw std::runtime_error(format::Sprintf("序列化数据错误,%s", e.what()));
  }
  reply.set_status(true);
  reply.set_code(200);
  reply.set_info("ok");
  reply.set_result(std::move(text));
}

void ReplyList(api::Response& reply, std::vector<json::object> docs) {
  json::array list;
  list.reserve(docs.size());
  for (auto& d : docs) list.emplace_back(std::move(d));
  Reply(reply, list);
}

}  // namespace kit::provider
