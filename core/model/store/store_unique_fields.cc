// The indexes of the record tables made before them: their models' unique fields' and
// the device name's.
#include "core/model/store/store_unique_fields.h"

#include <string>
#include <vector>

#include "core/model/store/layout.h"
#include "core/model/store/store_layouts.h"
#include "core/model/store/store_support.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"

namespace model::store {

UniqueFields::UniqueFields(db::Client& db, const Layouts& layouts) : db_(db), layouts_(layouts) {}

void UniqueFields::AddUniqueFieldIndexes() const {
  std::vector<std::string> projects;
  try {
    projects = db_.ProjectsHolding(support::kTable);
  } catch (...) {
    logger::Errorf("唯一字段索引迁移失败: %s", errors::Text(std::current_exception()));
    return;
  }
  const entity::Schema& models = entity::TableSchema();
  for (const std::string& project : projects) {
    db::Holder holder;
    holder.type = &models.Table();
    try {
      db::QueryOption q;
      q.project = json::object{{"id", 1}, {"schema", 1}, {"function", 1}};
      db_.FindFilter(ctx::Background(), project, support::kTable, std::move(q), &holder);
    } catch (...) {
      logger::Errorf("项目 %s 的唯一字段索引迁移失败: %s", project, errors::Text(std::current_exception()));
      continue;
    }
    for (const auto& row : holder.rows) {
      const json::object definition = models.FromEntity(row);
      const entity::TableDesc layout = layout::RecordTable(definition, db_.identifier_limit());
      if (layout.indexes.empty() || layout.name.empty()) continue;
      try {
        // Only a table that is there: a model without one (its id just changed, or another
        // instance is deleting it) gets it from its first record.
        layouts_.MigrateExisting(project, layout.name, layout);
      } catch (...) {
        logger::Errorf("模型 %s 的唯一字段索引迁移失败: %s", layout.name, errors::Text(std::current_exception()));
      }
    }
  }
}

}  // namespace model::store
