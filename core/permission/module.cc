#include "core/permission/module.h"

#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/permission/reads.h"
#include "core/permission/context/login_cache.h"
#include "core/permission/filter/records_as_user.h"
#include "core/permission/store/model_reads.h"
#include "core/permission/store/record_reads.h"
#include "core/user/face/acting_users.h"
#include "core/user/reads.h"

namespace permission {

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph) {
  graph.Offer<store::Reads>(store::NewReads(graph.db));
  return std::make_shared<frame::Module>();
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.db = graph.db;
  d.root_user = graph.root_user();
  d.users = graph.Use<user::store::Reads>();
  d.acting = graph.Find<user::face::ActingUsers>();
  const std::shared_ptr<const logic::ModelReads> models = store::NewModelReads(graph.Use<model::store::Reads>());
  d.models = models;
  // The record reads of the store tier when they are started, else the stored rows. The
  // logic reads them as the root user.
  std::shared_ptr<const logic::StoredRecords> stored = graph.Find<logic::StoredRecords>();
  if (!stored) stored = store::NewStoredRows(graph.db);
  d.records = stored;
  d.dashboards = store::NewDashboardReads(graph.db);
  d.settings = graph.Use<setting::store::SettingRows>();
  d.login_cache = store::NewRedisLoginCache(graph.redis);
  auto permissions = logic::NewTableData(std::move(d));
  graph.Offer<logic::TableData>(permissions);
  graph.Offer<logic::LoginContexts>(permissions);
  graph.Offer<logic::NodeFilters>(permissions);
  // The records of a model as a user, over the logic just built.
  graph.Offer<logic::RecordQuery>(
      std::make_shared<logic::RecordsAsUser>(stored, models, graph.db, graph.root_user(), permissions));
  return std::make_shared<frame::Module>();
}

}  // namespace permission
