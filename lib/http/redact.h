// What of a request may be written to a span or a log line: the query with the values of
// secret-bearing keys masked, and a short fixed list of headers. The one list of secret
// keys lives here; the gRPC frame uses it for call metadata too.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace http {

// The text that replaces a masked value.
inline constexpr std::string_view kMasked = "***";

// Whether a query key, header or metadata name carries a secret ("token", "appsecret",
// "Password", "access_token", "sk", ...), compared without regard to case.
bool IsSecretKey(std::string_view key);

// The raw query with the value of every secret key replaced by kMasked; the keys, the
// other values and their order kept as sent. Keys are compared in their decoded form.
std::string RedactQuery(std::string_view raw_query);

// The request headers a span may record (lower case): user agent and content type.
std::span<const std::string_view> RecordedHeaders();

}  // namespace http
