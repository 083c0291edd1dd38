/*
 * Prepares the safe-zone table and writes zone rows through the SQL client. InsertDefaults opens
 * its own transaction and hands it to CreateByTx, which also serves callers that already have one
 * open.
 */
#include "core/safezone/store.h"

#include "core/safezone/logic.h"
#include "core/safezone/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace safezone::store {

SafeZone::SafeZone(std::shared_ptr<db::Client> db)
    : RecordTable(std::move(db), entity::SafeZoneSchema(), kit::TableShape().List({"name"})) {}

void SafeZone::PrepareTable(const ctx::Context& c, const std::string& project) const {
  // The database comes first, since the table is brought up to date inside it.
  db().CreateDB(project);
  db().UpdateTable(c, project, kind().TableName(), kind().Table());
}

void SafeZone::InsertDefaults(const ctx::Context& c, const std::string& project) const {
  db().Transaction([&](db::SimpleClient& tx) { CreateByTx(c, tx, project, logic::DefaultZones()); });
}

void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                std::vector<entity::Row> zones) {
  // Held by reference because each record below points at this schema's table, which must stay
  // valid until Create returns.
  const entity::Schema& kind = entity::SafeZoneSchema();
  std::vector<db::Record> rows;
  rows.reserve(zones.size());
  for (auto& row : zones) rows.push_back({std::move(row), &kind.Table()});
  tx.Create(c, project, kind.TableName(), &rows);
}

}  // namespace safezone::store
