// The routes of the log. Its rewrites need the root user or an administrator (the handler
// checks); the type catalogue needs no token.
#include "core/oplog/entries/module.h"

namespace oplog {

const frame::RouteTable<handler::Log>& Routes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Log> table = {
      {"GET", "/log/type", &handler::Log::GetLogType, kPublic},
      {"GET", "/log", &handler::Log::Query, kUser},
      {"GET", "/log/export/:type", &handler::Log::Export, kUser},
      {"GET", "/log/:id", &handler::Log::Get, kUser},
      {"POST", "/log", &handler::Log::Create, kUser},
      {"PATCH", "/log/:id", &handler::Log::Update, kAdmin},
      {"PUT", "/log/:id", &handler::Log::Replace, kAdmin},
      {"DELETE", "/log/:id", &handler::Log::Delete, kAdmin},
  };
  return table;
}

const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.LogService",
                                            {
                                                {"Create", kService},
                                                {"Get", kUser},
                                                {"Query", kUser},
                                            }};
  return table;
}

}  // namespace oplog
