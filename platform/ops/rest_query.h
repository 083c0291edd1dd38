// The model and project lists that other services offer over HTTP: a GET of a route with
// the query as its one form-encoded parameter "query", the answer body decoded into the
// caller's target.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "platform/client/service.h"
#include "platform/ops/values.h"

namespace platform::ops {

// The form encoding of a query value: letters, digits and "-_.~" kept, a blank as "+",
// every other byte as "%XX" (upper-case hexadecimal).
std::string FormEncode(std::string_view text);

// `headers` go into the context's header set of the REST call (none: the caller's context
// as it is). An absent query sends no query string.
void RestQuery(client::Service* service, const ctx::Context& c, const std::string& path, const Value& query,
               const Target& result, const std::map<std::string, std::string>* headers);

}  // namespace platform::ops
