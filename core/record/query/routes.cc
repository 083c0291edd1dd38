// The routes of the record reads. What a caller may view is the logic's; the fixed
// segments of other routes under ":table/d" ("checkAdd", "archive", "tag/:id",
// "command/:id") win over ":id" in the route tree.
#include "core/record/query/module.h"

namespace record::query {

const app::RouteTable<handler::TableData>& Routes() {
  using enum app::Access;
  static const app::RouteTable<handler::TableData> table = {
      {"GET", "/t/:table/d", &handler::TableData::Query, kUser},
      {"GET", "/t/:table/d/:id", &handler::TableData::Get, kUser},
  };
  return table;
}

}  // namespace record::query
