// The frame the user providers share: metadata checks, the caller from the token, the
// JSON in byte fields and the reply.
#pragma once

#include <string>

#include "core/kit/provider.h"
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
using kit::provider::QueryOptionOf;
// The data bytes passed through the user document: its keys only, the always-written ones
// present.
json::object UserDocOf(const std::string& bytes);
using kit::provider::Reply;

}  // namespace user::provider::support
