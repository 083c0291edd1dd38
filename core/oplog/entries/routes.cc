// The routes of the log. Its rewrites need the root user or an administrator (the handler
// checks); the type catalogue needs no token.
#include "core/oplog/entries/module.h"

namespace oplog {

const app::RouteTable<handler::Log>& Routes() {
  static const app::RouteTable<handler::Log> table = {
      {"GET", "/log/type", &handler::Log::GetLogType},
      {"GET", "/log/:id", &handler::Log::Get},
      {"POST", "/log", &handler::Log::Create},
      {"PATCH", "/log/:id", &handler::Log::Update},
      {"PUT", "/log/:id", &handler::Log::Replace},
      {"DELETE", "/log/:id", &handler::Log::Delete},
  };
  return table;
}

}  // namespace oplog
