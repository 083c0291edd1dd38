/*
 * Reads the caller's project and token from a context's incoming metadata; lookups match keys
 * exactly, so they depend on keys having been stored in lower case.
 */
#include "lib/grpc/metadata.h"

#include "lib/errors/response_error.h"

namespace rpc::metadata {

std::string LowerKey(std::string_view key) {
  std::string out(key);
  for (char& ch : out) {
    // Only A to Z change; digits, dashes and bytes outside ASCII stay as they are.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> First(const MD& md, std::string_view key) {
  auto it = md.find(key);
  if (it == md.end()) return std::nullopt;
  return it->second;
}

MetaData GetMetaData(const ctx::Context& c) {
  const MD* md = c.Get(kIncomingKey);
  if (md == nullptr) {
    ::errors::ResponseError::Fields f;
    f.message = "无法获取元数据";
    throw ::errors::ResponseError(std::move(f));
  }
  MetaData out;
  out.token = First(*md, kAuthorizationKey).value_or("");
  out.project_id = First(*md, kProjectKey).value_or("");
  return out;
}

}  // namespace rpc::metadata
