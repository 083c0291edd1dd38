// The routes of a model's records under "/core/t", in one table. Within a method a fixed
// segment stands before ":id" ("checkAdd", "archive", "tag", "command" before the record
// read; "many" and "drop" before the delete), and the route tree lets it win whatever the
// order. What each caller may read or change is the logic's, so every row is kUser; of
// core.TableDataService the storage-only methods serve the service's own identities.
#include "core/record/module.h"

#include <chrono>

namespace record {

namespace {

constexpr std::chrono::seconds kImportTimeLimit{9999};

}  // namespace

const frame::RouteTable<handler::TableData>& Routes() {
  using enum frame::Access;
  using handler::TableData;
  static const frame::RouteTable<TableData> table = {
      {"GET", "/t/warningfilter", &TableData::GetWarningFilterIDs, kUser},
      {"POST", "/t/dept", &TableData::FindTableDataDeptByDeptIDs, kUser},
      {"GET", "/t/:table/d", &TableData::Query, kUser},
      {"GET", "/t/:table/d/checkAdd", &TableData::CheckAdd, kUser},
      {"GET", "/t/:table/d/archive", &TableData::Archive, kUser},
      {"GET", "/t/:table/d/tag/:id", &TableData::FindQueryTagByID, kUser},
      {"GET", "/t/:table/d/command/:id", &TableData::FindQueryCommandsByID, kUser},
      {"GET", "/t/:table/d/:id", &TableData::Get, kUser},
      {"POST", "/t/:table/d", &TableData::Create, kUser},
      {"POST", "/t/:table/d/many", &TableData::SaveMany, kUser},
      // A workbook of many rows runs past the server's request limit: its own limit lets
      // the answer with the run's counts reach the caller.
      {"POST", "/t/:table/d/import/excel/:notSkip/:replaceAll", &TableData::ImportExcel, kUser, kImportTimeLimit},
      {"POST", "/t/:table/d/tags", &TableData::FindQueryTagByIDs, kUser},
      {"PUT", "/t/:table/d/:id", &TableData::Replace, kUser},
      {"DELETE", "/t/:table/d/many", &TableData::DeleteMany, kUser},
      {"DELETE", "/t/:table/d/drop", &TableData::Drop, kUser},
      {"DELETE", "/t/:table/d/:id", &TableData::Delete, kUser},
      {"PATCH", "/t/:table/d/*id", &TableData::Patch, kUser},
  };
  return table;
}

const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.TableDataService",
                                            {
                                                {"Query", kUser},
                                                {"QueryByTableId", kUser},
                                                {"Get", kUser},
                                                {"Delete", kUser},
                                                {"DeleteMany", kUser},
                                                {"Update", kUser},
                                                {"Replace", kUser},
                                                {"Create", kUser},
                                                {"CreateMany", kUser},
                                                {"FindTableDataDeptByDeptIDs", kUser},
                                                {"UpdateMany", kUser},
                                                {"GetWarningFilterIDs", kUser},
                                                {"FindTagByID", kUser},
                                                {"FindCommandByID", kUser},
                                                {"QueryByDB", kService},
                                                {"GetByDB", kService},
                                                {"DeleteByDB", kService},
                                                {"DeleteManyByDB", kService},
                                                {"UpdateByDB", kService},
                                                {"ReplaceByDB", kService},
                                                {"CreateByDB", kService},
                                                {"CreateManyByDB", kService},
                                                {"UpdateManyByDB", kService},
                                            }};
  return table;
}

}  // namespace record
