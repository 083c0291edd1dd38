// The writes of model rows that the catalog and per-asset record stores make
// (model/reads.h).
#include <utility>

#include "core/model/reads.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"

namespace model::store {

void UnfileByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                const std::vector<std::string>& catalog_ids) {
  db::QueryOption in_tree;
  in_tree.filter = json::object{{"catalog", json::object{{"$in", db::TextList(catalog_ids)}}}};
  db::Record unfiled;
  unfiled.row.Set("catalog", std::string());
  tx.UpdateMany(c, project, entity::TableSchema().TableName(), std::move(in_tree), unfiled);
}

void WriteDisplayColumns(const ctx::Context& c, db::Client& db, std::string_view project,
                         const std::string& model_id, const json::object& doc) {
  // The fixed columns of the model collection are all the members written here: its kind
  // types them, and the feature columns it leaves out stay as they are.
  db.UpdateByID(c, project, entity::TableSchema().TableName(), entity::Value(model_id),
                db::Record{entity::TableSchema().ToEntity(doc), &entity::TableSchema().Table()});
}

}  // namespace model::store
