// The asset links of log entries, read by asset or by entry.
#include "core/oplog/logic.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace oplog::logic {

namespace {

std::vector<entity::Row> LinksWhere(const ctx::Context& c, std::string_view project, db::Client& db, const char* column,
                                    const std::vector<std::string>& ids) {
  // Answered before the database is touched, so no query with an empty "$in" is ever sent.
  if (ids.empty()) return {};
  json::array list;
  for (const auto& id : ids) list.emplace_back(id);
  const auto& kind = entity::NodeLog();
  db::QueryOption q;
  // With column "nodeId" and ids n1 and n9 this is {"nodeId": {"$in": ["n1", "n9"]}}. An id
  // without links adds no rows and is no error.
  q.filter = json::object{{column, json::object{{"$in", std::move(list)}}}};
  db::Holder h;
  h.type = &kind.Table();
  db.FindFilter(c, project, kind.TableName(), std::move(q), &h);
  // The rows are moved out of the local holder, which is done with after this read.
  return std::move(h.rows);
}

}  // namespace

std::vector<entity::Row> QueryNodeLog(const ctx::Context& c, std::string_view project, db::Client& db,
                                      const std::vector<std::string>& node_ids) {
  // The column names are fixed here and in the function below; callers supply only the ids, which
  // travel as values of the filter.
  return LinksWhere(c, project, db, "nodeId", node_ids);
}

std::vector<entity::Row> QueryNodeLogByLog(const ctx::Context& c, std::string_view project, db::Client& db,
                                           const std::vector<std::string>& log_ids) {
  return LinksWhere(c, project, db, "logId", log_ids);
}

}  // namespace oplog::logic
