// Skippers: tests over a request that let the filter holding them pass the request
// unexamined. A filter given several skips when any of them is true.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/handlers.h"

namespace http {

using SkipperFunc = std::function<bool(const Context&)>;

// The path begins (byte prefix, no segment boundary) with one of the prefixes.
SkipperFunc AllowPathPrefixSkipper(std::vector<std::string> prefixes);
// The path begins with none of the prefixes.
SkipperFunc AllowPathPrefixNoSkipper(std::vector<std::string> prefixes);
// One of the expressions matches somewhere in the path. Perl syntax with inline flags
// ("(?i:png)$"); "$" is the end of the path only. Throws std::invalid_argument for an
// invalid expression when the skipper is made.
SkipperFunc AllowMatchRegexpSkipper(std::vector<std::string> expressions);
// JoinRouter(method, path) begins with one of the prefixes ("POST/core/configDb/upload").
SkipperFunc AllowMethodAndPathPrefixSkipper(std::vector<std::string> prefixes);

// The method in upper case followed by the path, with a "/" before a path without one.
std::string JoinRouter(std::string_view method, std::string_view path);

// True at the first skipper that is true; false when none is (or there are none).
bool SkipHandler(const Context& c, const std::vector<SkipperFunc>& skippers);

}  // namespace http
