/*
 * Changes and checks single log entries through the database client. Update and replace turn the
 * document into a row by the log schema and rely on the id inside it, while delete and the match
 * check select by an id passed separately.
 */
#include "core/oplog/entries/entries_store.h"

#include <utility>

#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace oplog::store {

void UpdateEntry(const ctx::Context& c, const std::string& project, db::Client& db, const json::object& doc) {
  const auto& kind = entity::LogSchema();
  db.UpdateModel(c, project, kind.TableName(), db::Record{kind.ToEntity(doc), &kind.Table()});
}

void ReplaceEntry(const ctx::Context& c, const std::string& project, db::Client& db, const json::object& doc) {
  const auto& kind = entity::LogSchema();
  db.ReplaceModel(c, project, kind.TableName(), db::Record{kind.ToEntity(doc), &kind.Table()});
}

void DeleteEntry(const ctx::Context& c, const std::string& project, db::Client& db, const std::string& id) {
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  db.DeleteFilter(c, project, entity::LogSchema().TableName(), std::move(q));
}

// The id and one of the alternatives must both hold, so a missing entry and one outside the
// alternatives give the same false. The log's columns are used whichever table is named, so an
// archive copy has to share them.
bool EntryMatches(const ctx::Context& c, const std::string& project, db::Client& db, const std::string& table,
                  const std::string& id, json::array alternatives) {
  db::QueryOption q;
  q.filter = json::object{{"id", id}, {"$or", std::move(alternatives)}};
  return db.Count(c, project, table, std::move(q), &entity::LogSchema().Table()) > 0;
}

}  // namespace oplog::store
