// The frame the user providers share: metadata checks, the caller from the token, the
// JSON in byte fields and the reply.
#pragma once

#include <string>

#include "core/user/logic_impl.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace api {
class Response;
}

namespace user::provider::support {

struct Called {
  std::string project;
  std::string token;
};
// The metadata's project and token; "无Token认证信息" without a token, "无项目信息" without a
// project (`need_token` false: the token may be empty).
Called Metadata(const ctx::Context& c, bool need_token);
// The token's user, as the caller of a read.
logic::Caller ReaderOf(const auth::Auther& tokens, const Called& called);
// The query bytes as a query option; empty bytes give an empty option.
db::QueryOption QueryOf(const std::string& bytes);
// The data bytes passed through the user document: its keys only, the always-written ones
// present.
json::object UserDocOf(const std::string& bytes);
// status true, code 200, info "ok", result the value's JSON text.
void Reply(api::Response& reply, const json::value& result);

}  // namespace user::provider::support
