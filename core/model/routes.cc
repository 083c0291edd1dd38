// The routes of models and their statistics. POST "/t/schema/batch/recordname" in the
// same group belongs to the table records.
#include "core/model/module.h"

namespace model {

const app::RouteTable<handler::TableSchema>& Routes() {
  using H = handler::TableSchema;
  static const app::RouteTable<H> table = {
      {"GET", "/t/schema", &H::Query},
      {"GET", "/t/schema/:id", &H::Get},
      {"POST", "/t/schema", &H::Create},
      {"PUT", "/t/schema/:id", &H::Replace},
      {"PATCH", "/t/schema/*id", &H::GetHandler},
      {"DELETE", "/t/schema/:id", &H::Delete},
      {"GET", "/t/schema/tag/:id", &H::FindTagByID},
      {"GET", "/t/schema/command/:id", &H::FindCommandsByID},
      {"POST", "/t/schema/commands", &H::FindCommandsByIDs},
      {"GET", "/t/schema/child/:id", &H::GetChildTable},
      {"GET", "/t/schema/parent/:id", &H::GetParentTable},
      {"GET", "/t/schema/relations/:id", &H::GetTableRelations},
      {"POST", "/t/schema/batch/relations", &H::GetTableRelationsBatch},
      {"POST", "/t/schema/batch/deptmapping", &H::GetDeptMappingBatch},
      {"GET", "/t/count", &H::StatsNodeUnderModel},
      {"GET", "/t/status/stats", &H::StatsQuery},
  };
  return table;
}

}  // namespace model
