#include "core/app/stores/unique_indexes.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"

namespace app {
namespace {

// A unique index to add, or a primary key whose unique twin of before the migration drops.
bool HasUniqueIndex(const entity::TableDesc& table) {
  return std::any_of(table.indexes.begin(), table.indexes.end(), [](const entity::Index& i) { return i.unique; }) ||
         std::any_of(table.columns.begin(), table.columns.end(), [](const entity::Column& c) { return c.primary_key; });
}

}  // namespace

void AddMissingUniqueIndexes(db::Client& db, std::span<const entity::Schema* const> kinds) {
  std::set<std::string_view> done;  // kinds sharing one table migrate it once
  for (const entity::Schema* kind : kinds) {
    if (!HasUniqueIndex(kind->Table()) || !done.insert(kind->TableName()).second) continue;
    std::vector<std::string> projects;
    try {
      projects = db.ProjectsHolding(kind->TableName());
    } catch (...) {
      logger::Errorf("表 %s 的唯一索引迁移失败: %s", kind->TableName(), errors::Text(std::current_exception()));
      continue;
    }
    for (const std::string& project : projects) {
      // The migration adds what the table lacks; an index its rows would break is left out
      // with a warning naming the table and the index.
      try {
        db.UpdateTable(ctx::Background(), project, kind->TableName(), kind->Table());
      } catch (...) {
        logger::Errorf("表 %s 的唯一索引迁移失败: %s", db.GetTableName(project, kind->TableName()),
                       errors::Text(std::current_exception()));
      }
    }
  }
}

void AddMissingUniqueIndexes(db::Client& db) {
#define CORE_APP_UNIQUE_INDEX_KIND(kind) &entity::kind(),
  static const std::vector<const entity::Schema*> every_kind = {ENTITY_STORED_KINDS(CORE_APP_UNIQUE_INDEX_KIND)};
#undef CORE_APP_UNIQUE_INDEX_KIND
  AddMissingUniqueIndexes(db, every_kind);
}

std::shared_ptr<frame::Module> NewUniqueIndexModule(frame::Graph& graph) {
  AddMissingUniqueIndexes(*graph.db);
  return std::make_shared<frame::Module>();
}

}  // namespace app
