// The writes of dashboard rows that the catalog and site stores make, on their
// transactions (dashboard/reads.h).
#include <utility>

#include "core/dashboard/reads.h"
#include "core/kit/record_store.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"

namespace dashboard::store {
namespace {

// Matches the rows whose column holds one of the ids.
db::QueryOption Among(std::string_view column, const std::vector<std::string>& ids) {
  db::QueryOption q;
  q.filter = json::object{{column, json::object{{"$in", db::TextList(ids)}}}};
  return q;
}

}  // namespace

void UnfileByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                const std::vector<std::string>& catalog_ids) {
  db::Record unfiled;
  // The dashboards stay and only lose their catalog. Empty text is what the relation reads take
  // for "no catalog", so they look up no row for it.
  unfiled.row.Set("catalog", std::string());
  tx.UpdateMany(c, project, entity::DashboardSchema().TableName(), Among("catalog", catalog_ids), unfiled);
}

void RemoveSiteDashboardsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                              const std::string& site_id) {
  const auto& dashboard = entity::DashboardSchema();
  db::QueryOption q;
  q.filter = json::object{{"site", site_id}};
  q.project = json::object{{"id", 1}};
  db::Holder h;
  h.type = &dashboard.Table();
  // The ids have to be read while the dashboard rows still exist: the link and favourite rows are
  // found by "dashboardId", not by site.
  tx.FindMany(c, project, dashboard.TableName(), std::move(q), &h);
  const auto ids = kit::DistinctTexts(h.rows, "id");
  db::QueryOption of_site;
  of_site.filter = json::object{{"site", site_id}};
  tx.DeleteFilter(c, project, dashboard.TableName(), std::move(of_site));
  // A site without dashboards has no dependent rows to look for.
  if (ids.empty()) return;
  // Links to models and favourite rows both name their dashboard in "dashboardId", so one filter
  // clears both tables.
  for (const entity::Schema* kind : {&entity::TableDashboard(), &entity::DashboardStatusFocus()}) {
    tx.DeleteFilter(c, project, kind->TableName(), Among("dashboardId", ids));
  }
}

}  // namespace dashboard::store
