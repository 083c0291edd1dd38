// The query-component escaping of URLs: "+" stands for a blank, "%XX" for a byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// None for a malformed escape ("%" not followed by two hexadecimal digits).
std::optional<std::string> QueryUnescape(std::string_view s);
std::string QueryEscape(std::string_view s);

}  // namespace http
