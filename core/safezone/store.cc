#include "core/safezone/store.h"

#include "core/safezone/logic.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace safezone::store {

SafeZone::SafeZone(std::shared_ptr<db::Client> db)
    : RecordTable(std::move(db), entity::SafeZoneSchema(), router::TableShape().List({"name"})) {}

void SafeZone::PrepareTable(const ctx::Context& c, const std::string& project) const {
  db().CreateDB(project);
  db().UpdateTable(c, project, kind().TableName(), kind().Table());
}

void SafeZone::InsertDefaults(const ctx::Context& c, const std::string& project) const {
  std::vector<db::Record> rows;
  for (auto& row : logic::DefaultZones()) rows.push_back({std::move(row), &kind().Table()});
  db().Transaction([&](db::SimpleClient& tx) { tx.Create(c, project, kind().TableName(), &rows); });
}

}  // namespace safezone::store
