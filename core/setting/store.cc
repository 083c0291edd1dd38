#include "core/setting/store.h"

#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace setting::store {

std::vector<json::object> Setting::Query(const ctx::Context& c, const std::string& project,
                                         db::QueryOption option) const {
  const entity::Schema& kind = entity::SettingSchema();
  db::Holder holder;
  holder.type = &kind.Table();
  db_->FindFilter(c, project, kind.TableName(), std::move(option), &holder);
  std::vector<json::object> docs;
  docs.reserve(holder.rows.size());
  for (const auto& row : holder.rows) docs.push_back(kind.FromEntity(row));
  return docs;
}

}  // namespace setting::store
