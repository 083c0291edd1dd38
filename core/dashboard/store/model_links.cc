// The reads and writes of dashboard rows that the model writes make, on their
// transactions (dashboard/reads.h).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dashboard/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace dashboard::store {
namespace {

// Selects by equality on one column, so the same helper clears links from either side: "tableId"
// for the links of a model, "dashboardId" for those of a dashboard.
void DeleteLinks(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, std::string_view column,
                 const std::string& id) {
  db::QueryOption q;
  q.filter = json::object{{column, id}};
  tx.DeleteFilter(c, project, entity::TableDashboard().TableName(), std::move(q));
}

}  // namespace

void ReplaceModelLinksByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                           const std::string& model_id, const std::vector<std::string>& dashboard_ids) {
  // The old links must go before the new ones are inserted, as this delete matches them all by
  // model. With d1 and d2 linked and a list of d2 and d3, d2 is deleted and inserted again, and d1
  // is gone.
  DeleteLinks(c, tx, project, "tableId", model_id);
  // An empty list leaves the model with no links.
  if (dashboard_ids.empty()) return;
  const auto& kind = entity::TableDashboard();
  std::vector<db::Record> links;
  links.reserve(dashboard_ids.size());
  // The ids are taken as given: a repeated id gets a second row here.
  for (const auto& dashboard_id : dashboard_ids) {
    entity::Row link = kind.NewRow();
    link.Set("tableId", model_id);
    link.Set("dashboardId", dashboard_id);
    links.push_back(db::Record{std::move(link), &kind.Table()});
  }
  tx.Create(c, project, kind.TableName(), &links);
}

void DeleteModelLinksByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                          const std::string& model_id) {
  DeleteLinks(c, tx, project, "tableId", model_id);
}

std::optional<entity::Row> FindDashboardByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                                             const std::string& dashboard_id) {
  const auto& kind = entity::DashboardSchema();
  entity::Row dashboard = kind.NewRow();
  // The row is filled in place, and a missing dashboard is told by nullopt, not by an empty row.
  if (!tx.Find(c, project, kind.TableName(), dashboard_id, &dashboard, &kind.Table())) return std::nullopt;
  return dashboard;
}

void DeleteLinkedDashboardByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                               const std::string& dashboard_id) {
  tx.DeleteByID(c, project, entity::DashboardSchema().TableName(), dashboard_id);
  // The links are found by the dashboard's id alone, so this works after the dashboard row itself
  // is gone.
  DeleteLinks(c, tx, project, "dashboardId", dashboard_id);
}

}  // namespace dashboard::store
