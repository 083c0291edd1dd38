// What every gRPC provider of a domain does around its logic call: the caller from the
// call metadata and its token, the query option from the request's bytes, and the reply.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace api {
class Response;
}
namespace auth {
class Auther;
}

namespace kit::provider {

struct Called {
  std::string project;
  std::string user_id;
};

// The metadata's project and token, in the frame's order of failures: the metadata read,
// "无Token认证信息" (with `need_token`), "无项目信息" (with `need_project`).
struct Metadata {
  std::string project;
  std::string token;
};
Metadata MetadataOf(const ctx::Context& c, bool need_token, bool need_project = true);

// The metadata's project and the token's user, in this order of failures: the metadata
// read, "无Token认证信息", "无项目信息", the token check.
Called TokenCaller(const ctx::Context& c, const auth::Auther& tokens);

// The query bytes as a query option ("unmarshal query err,%s"); empty bytes give an empty one.
db::QueryOption QueryOptionOf(const std::string& bytes);

// The query bytes as a condition document ("unmarshal query err,%s"); empty bytes give an
// empty one.
json::object FilterOf(const std::string& bytes);

// The data bytes as one document, or as a list of documents; bytes of another shape fail
// with the decoder's own error.
json::object DocumentOf(const std::string& bytes);
std::vector<json::object> DocumentsOf(const std::string& bytes);

// status true, code 200, info "ok", result the value's JSON text ("序列化数据错误,%s").
void Reply(api::Response& reply, const json::value& result);
// Reply with the documents as one list.
void ReplyList(api::Response& reply, std::vector<json::object> docs);
// {"status":"ok"}, the answer of a write of one object.
const json::object& StatusOk();

}  // namespace kit::provider
