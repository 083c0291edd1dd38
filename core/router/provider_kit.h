// What every gRPC provider of a domain does around its logic call: the caller from the
// call metadata and its token, the query option from the request's bytes, and the reply.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace api {
class Response;
}
namespace auth {
class Auther;
}

namespace router::provider {

struct Called {
  std::string project;
  std::string user_id;
};

// The metadata's project and the token's user, in this order of failures: the metadata
// read, "无Token认证信息", "无项目信息", the token check.
Called TokenCaller(const ctx::Context& c, const auth::Auther& tokens);

// The query bytes as a query option ("unmarshal query err,%s"); empty bytes give an empty one.
db::QueryOption QueryOptionOf(const std::string& bytes);

// status true, code 200, info "ok", result the value's JSON text ("序列化数据错误,%s").
void Reply(api::Response& reply, const json::value& result);

}  // namespace router::provider
