// The moves of per-asset rows the record archive makes (table_record/reads.h).
#include <utility>

#include "core/table_record/reads.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"

namespace table_record::store {
namespace {

constexpr const char* kAssets = "table_record";
constexpr const char* kArchivedAssets = "table_record_archive";

db::QueryOption Filter(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

// One INSERT ... SELECT of the rows the filter selects, then their DELETE.
void MoveAssets(db::SimpleClient& tx, const ctx::Context& c, const std::string& project, const char* from,
                const char* to, json::object filter, const entity::TableDesc& assets) {
  // The copy must come before the delete, which removes the source rows. The filter is copied for
  // the first call and moved only into the second, so both select by the same conditions; when
  // nothing was copied the delete is skipped.
  if (tx.CopyFilter(c, project, from, to, assets, Filter(filter)) == 0) return;
  tx.DeleteFilter(c, project, from, Filter(std::move(filter)));
}

}  // namespace

void ArchiveAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                       const std::string& model_id, const std::vector<std::string>& ids,
                       const entity::TableDesc& assets, bool device) {
  MoveAssets(tx, c, project, kAssets, kArchivedAssets, json::object{{"tableInfo", model_id}, {"tableData", db::TextList(ids)}},
             assets);
  // Links and focus marks name the record by "tableId" and "tableDataId", so they need a filter of
  // their own. They are deleted, not archived.
  const json::object links{{"tableId", model_id}, {"tableDataId", db::TextList(ids)}};
  tx.DeleteFilter(c, project, entity::TableDataParent().TableName(), Filter(links));
  if (device) tx.DeleteFilter(c, project, entity::TableDataStatusFocus().TableName(), Filter(links));
}

// The same move with the tables swapped, for one record. It brings back the asset rows only;
// parent links and focus marks removed by the archiving are not recreated here.
void RestoreAssetsByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                       const std::string& model_id, const std::string& record_id, const entity::TableDesc& assets) {
  MoveAssets(tx, c, project, kArchivedAssets, kAssets, json::object{{"tableInfo", model_id}, {"tableData", record_id}},
             assets);
}

}  // namespace table_record::store
