/*
 * Reads the project's settings table with a projection but no filter or sort, and turns the first
 * row that comes back into a document. An empty table gives no document rather than an empty one.
 */
#include "core/oplog/settings_store.h"

#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace oplog::logic {

std::optional<json::object> FirstSetting(const ctx::Context& c, std::string_view project, db::Client& db,
                                         json::object projection) {
  const auto& kind = entity::SettingSchemaNoStruct();
  db::QueryOption q;
  q.project = std::move(projection);
  db::Holder h;
  h.type = &kind.Table();
  db.FindFilter(c, project, kind.TableName(), std::move(q), &h);
  if (h.rows.empty()) return std::nullopt;
  return kind.FromEntity(h.rows.front());
}

}  // namespace oplog::logic
