// The batch delete: the records of a model (or of its archive copy) a filter selects
// within the caller's edit scope, with their links, focus flags and per-asset rows, in
// one transaction; and the model check of the drop.
#include "core/record/query/filter/query_check.h"
#include "core/record/reads.h"
#include "core/record/write/logic_impl.h"
#include "lib/db/client.h"
#include "lib/log/logger.h"
#include "lib/util/time_words.h"

namespace record::write::logic {

std::string ModelOfTable(const std::string& table) {
  static constexpr std::string_view kArchive = "_@archive";
  if (!table.ends_with(kArchive)) return table;
  std::string out = table;
  for (size_t at; (at = out.find(kArchive)) != std::string::npos;) out.erase(at, kArchive.size());
  return out;
}

int64_t TableData::DeleteMany(const ctx::Context& c, const std::string& project, const std::string& table,
                              const std::string& user_id, db::QueryOption option) const {
  const std::string model_id = ModelOfTable(table);
  const json::object model =
      CheckedModel(c, project, model_id, {"schema", "function", "permission"}).value_or(json::object());
  const auto columns = getTableSchemaColsNameMap(model);
  RewriteBatchFilter(option, columns);
  // The option, its keys moved, passes the list's own check: no unchecked key reaches the
  // statement.
  record::query::logic::CheckQuery(option, *deps_.store->RecordLayout(project, model),
                                   record::query::logic::ReadFields(model), deps_.store->db().dialect());
  const util::timeword::ColumnFormats formats = ColumnFormats(columns);
  util::timeword::FormatDynamicTimeRangeMap(&option.filter, formats, deps_.clock);
  if (!NarrowBatch(c, project, user_id, model, option)) return 0;

  const std::vector<std::string> ids = deps_.store->SelectIds(c, project, table, model, option, formats);
  logger::Debugf("批量删除记录 tableInfo.ID: %s idList: %d", model_id, ids.size());
  const int64_t removed = deps_.store->DeleteRecords(c, project, model, table, ids, HasFeature(model, "device"));
  // Readers through the cache must not find them any more.
  const InputParam scope = ModelScope(project, model_id);
  ForgetCached(c, scope, ids);
  return removed;
}

int64_t TableData::DeleteManyByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                                  db::QueryOption option) const {
  CheckStorageTable(c, project, table);
  const json::object model = Model(c, project, ModelOfTable(table), {"schema", "function"}).value_or(json::object());
  // Another service's filter passes the record queries' check: no unchecked name or
  // operator reaches the statement.
  record::query::logic::CheckQuery(option, *deps_.store->RecordLayout(project, model),
                                   record::query::logic::ReadFields(model), deps_.store->db().dialect());
  const std::vector<std::string> ids = deps_.store->SelectIds(c, project, table, model, option, {});
  try {
    return deps_.store->DeleteIDs(c, project, table, ids);
  } catch (const std::exception& e) {
    logger::Warnf("数据库批量删除项目 %s 表 %s 记录失败:%s", project, table, e.what());
    throw;
  }
}

void TableData::Drop(const ctx::Context& c, const std::string& project, const std::string& table) const {
  deps_.reads->CheckCollection(c, project, table);
}

}  // namespace record::write::logic
