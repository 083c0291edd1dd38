#include "core/permission/module.h"

#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/permission/reads.h"
#include "core/permission/context/login_cache.h"
#include "core/permission/store/model_reads.h"
#include "core/permission/store/record_reads.h"
#include "core/user/face/acting_users.h"
#include "core/user/reads.h"

namespace permission {

std::shared_ptr<app::Module> NewStoreModule(app::Graph& graph) {
  graph.Offer<store::Reads>(store::NewReads(graph.db));
  return std::make_shared<app::Module>();
}

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  logic::Deps d;
  d.db = graph.db;
  d.root_user = graph.root_user();
  d.users = graph.Use<user::store::Reads>();
  d.acting = graph.Find<user::face::ActingUsers>();
  d.models = store::NewModelReads(graph.Use<model::store::Reads>());
  // The record reads of the store tier when they are started, else the stored rows.
  std::shared_ptr<const logic::StoredRecords> stored = graph.Find<logic::StoredRecords>();
  if (!stored) stored = store::NewStoredRows(graph.db);
  auto records = std::make_shared<store::RecordsAsUser>(stored, d.models, graph.db, d.root_user);
  d.records = records;
  d.dashboards = store::NewDashboardReads(graph.db);
  d.settings = graph.Use<setting::logic::Setting>();
  d.login_cache = store::NewRedisLoginCache(graph.redis);
  auto permissions = logic::NewTableData(std::move(d));
  records->Serve(permissions.get());
  graph.Offer<logic::TableData>(permissions);
  graph.Offer<logic::LoginContexts>(permissions);
  graph.Offer<logic::NodeFilters>(permissions);
  return std::make_shared<app::Module>();
}

}  // namespace permission
