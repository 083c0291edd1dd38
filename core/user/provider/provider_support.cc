/*
 * Turns call metadata into a project and a token, a token into the caller of a read, and request
 * bytes into a user document that has passed the user schema.
 */
#include "core/user/provider/provider_support.h"

#include <stdexcept>

#include "api/api.pb.h"
#include "lib/auth/token_authority.h"
#include "lib/entity/kinds.h"

namespace user::provider::support {

Called Metadata(const ctx::Context& c, bool need_token) {
  kit::provider::Metadata md = kit::provider::MetadataOf(c, need_token);
  return {std::move(md.project), std::move(md.token)};
}

logic::Caller ReaderOf(const auth::Auther& tokens, const Called& called) {
  logic::Caller caller;
  caller.user_id = tokens.ParseUserID(called.token).user_id;
  return caller;
}

json::object UserDocOf(const std::string& bytes) {
  json::value v = json::Parse(bytes);
  // Arrays, texts and null are valid JSON but have no keys, so they are refused before the schema
  // sees them.
  if (!v.is_object()) throw std::runtime_error("json: cannot unmarshal into the user document");
  const auto& kind = entity::UserSchemaNoStruct();
  kind.ToEntity(v.get_object());  // a value of the wrong kind fails here
  return kind.Encode(v.get_object());
}

}  // namespace user::provider::support
