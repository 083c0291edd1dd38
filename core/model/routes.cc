// The routes of models and their statistics. POST "/t/schema/batch/recordname" in the
// same group belongs to the table records.
#include "core/model/module.h"

namespace model {

// The table is a function-local static, so it is built on the first call, once even when callers
// race, and the returned reference stays good until the program ends. Each row names its handler
// by member pointer, so a renamed handler fails to compile here.
const frame::RouteTable<handler::TableSchema>& Routes() {
  using H = handler::TableSchema;
  using enum frame::Access;
  // PUT, PATCH and DELETE, which act on an existing model, ask for kOwn. Every other row asks for
  // kUser, creation included, since there is no stored model yet.
  static const frame::RouteTable<H> table = {
      {"GET", "/t/schema", &H::Query, kUser},
      {"GET", "/t/schema/:id", &H::Get, kUser},
      {"POST", "/t/schema", &H::Create, kUser},
      {"PUT", "/t/schema/:id", &H::Replace, kOwn},
      {"PATCH", "/t/schema/*id", &H::GetHandler, kOwn},
      {"DELETE", "/t/schema/:id", &H::Delete, kOwn},
      {"GET", "/t/schema/tag/:id", &H::FindTagByID, kUser},
      {"GET", "/t/schema/command/:id", &H::FindCommandsByID, kUser},
      {"POST", "/t/schema/commands", &H::FindCommandsByIDs, kUser},
      {"GET", "/t/schema/child/:id", &H::GetChildTable, kUser},
      {"GET", "/t/schema/parent/:id", &H::GetParentTable, kUser},
      {"GET", "/t/schema/relations/:id", &H::GetTableRelations, kUser},
      {"POST", "/t/schema/batch/relations", &H::GetTableRelationsBatch, kUser},
      {"POST", "/t/schema/batch/deptmapping", &H::GetDeptMappingBatch, kUser},
      {"GET", "/t/count", &H::StatsNodeUnderModel, kUser},
      {"GET", "/t/status/stats", &H::StatsQuery, kUser},
  };
  return table;
}

// Access to the gRPC service, by method name. The names are plain strings with no handler bound to
// them, so the compiler does not notice a misspelled one.
const router::GrpcMethods& Methods() {
  using enum frame::Access;
  // Writes ask for kService here, Create too, although its HTTP route asks only for kUser. The two
  // driver-and-group queries and QueryEmulator are reads that also ask for kService.
  static const router::GrpcMethods table = {"core.TableSchemaService",
                                            {
                                                {"Query", kUser},
                                                {"Get", kUser},
                                                {"StatsQuery", kUser},
                                                {"FindCommandByID", kUser},
                                                {"FindDevice", kUser},
                                                {"QueryDeviceByDriverAndGroup", kService},
                                                {"QueryTableDeviceByDriverAndGroup", kService},
                                                {"QueryEmulator", kService},
                                                {"Create", kService},
                                                {"Update", kService},
                                                {"Replace", kService},
                                                {"Delete", kService},
                                            }};
  return table;
}

}  // namespace model
