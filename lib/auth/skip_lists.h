// The requests and calls that pass the token check unexamined: public HTTP paths by
// prefix, diagnostics and static files by expression, and the gRPC token operation.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/skipper.h"

namespace auth {

// Byte prefixes of the HTTP paths that need no token (no segment boundary: "/core/site"
// also lets "/core/sitemap" pass).
const std::vector<std::string>& HttpTokenSkipPrefixes();
// Expressions searched anywhere in the path: profiling paths, and paths ending, in any
// letter case, with a file word (no point needed before it).
const std::vector<std::string>& HttpTokenSkipExpressions();
// Whether one of the expressions matches the path, without a regular expression: what
// every request not skipped by prefix pays.
bool MatchesSkipExpressions(std::string_view path);
// The skippers of the HTTP token check: the prefixes, then the expressions.
std::vector<http::SkipperFunc> HttpTokenSkippers();

// A call skips when its full method name ("/core.AppService/GetToken") begins with one
// of the prefixes.
using OperationSkipperFunc = std::function<bool(std::string_view full_method)>;
OperationSkipperFunc AllowOperationSkipper(std::vector<std::string> prefixes);
const std::vector<std::string>& GrpcTokenSkipOperations();
std::vector<OperationSkipperFunc> GrpcTokenSkippers();

}  // namespace auth
