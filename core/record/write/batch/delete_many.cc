// The batch delete: the records of a model (or of its archive copy) a filter selects
// within the caller's edit scope, with their links, focus flags and per-asset rows, in
// one transaction; and the model check of the drop.
#include "core/record/query/filter/query_check.h"
#include "core/record/reads.h"
#include "core/record/write/batch/batch.h"
#include "core/record/write/batch/filter.h"
#include "core/record/write/models/columns.h"
#include "core/record/write/models/features.h"
#include "core/record/write/pieces.h"
#include "lib/db/client.h"
#include "lib/log/logger.h"
#include "lib/util/time_words.h"

namespace record::write::logic {

int64_t DeleteMany(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                   const std::string& user_id, db::QueryOption option) {
  const std::string model_id = ModelOfTable(table);
  const json::object model =
      p.models.CheckedModel(c, project, model_id, {"schema", "function", "permission"}).value_or(json::object());
  const auto columns = getTableSchemaColsNameMap(model);
  RewriteBatchFilter(option, columns);
  // The option, its keys moved, passes the list's own check: no unchecked key reaches the
  // statement.
  record::query::logic::CheckQuery(option, *p.deps.store->RecordLayout(project, model),
                                   record::query::logic::ReadFields(model), p.deps.store->db().dialect());
  const util::timeword::ColumnFormats formats = ColumnFormats(columns);
  util::timeword::FormatDynamicTimeRangeMap(&option.filter, formats, p.deps.clock);
  if (!p.scope.NarrowBatch(c, project, user_id, model, option)) return 0;

  const std::vector<std::string> ids = p.deps.store->reads().SelectIds(c, project, table, model, option, formats);
  logger::Debugf("批量删除记录 tableInfo.ID: %s idList: %d", model_id, ids.size());
  const int64_t removed =
      p.deps.store->batches().DeleteRecords(c, project, model, table, ids, HasFeature(model, "device"));
  // Readers through the cache must not find them any more.
  const InputParam scope = ModelScope(project, model_id);
  p.commits.ForgetCached(c, scope, ids);
  return removed;
}

}  // namespace record::write::logic
