// Who a gRPC call comes from, and the metadata of a call as the service's code sees it:
// request-scoped values in a ctx::Context, so that providers, filters and the platform
// client share one form without grpc++ headers.
//
// Keys are lower case everywhere: grpc++ aborts the process on an upper-case key, so
// every helper that stores metadata lower-cases first.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/context/context.h"

namespace rpc::metadata {

// Values by lower-case key, in the order they arrived.
using MD = std::multimap<std::string, std::string, std::less<>>;

// The metadata a served call arrived with, and the metadata an outgoing call sends.
inline const ctx::Key<MD> kIncomingKey{"grpc.incoming"};
inline const ctx::Key<MD> kOutgoingKey{"grpc.outgoing"};

inline constexpr std::string_view kProjectKey = "x-request-project";
inline constexpr std::string_view kAuthorizationKey = "authorization";

// The caller of one served call.
struct MetaData {
  std::string project_id;  // first "x-request-project", empty when missing
  std::string token;       // first "authorization" exactly as sent, empty when missing
};

// Throws errors::ResponseError "无法获取元数据" (code 0, no cause) when the context holds
// no incoming metadata.
MetaData GetMetaData(const ctx::Context& c);

// The first value under a key, or nullopt.
std::optional<std::string> First(const MD& md, std::string_view key);

// ASCII lower case, the form every metadata key travels in.
std::string LowerKey(std::string_view key);

}  // namespace rpc::metadata
