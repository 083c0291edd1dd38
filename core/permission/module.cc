#include "core/permission/module.h"

#include "core/app/config/config.h"
#include "core/model/reads.h"
#include "core/setting/logic.h"
#include "core/permission/logic.h"
#include "core/permission/context/login_cache.h"
#include "core/permission/store/record_reads.h"
#include "core/user/reads.h"
#include "lib/entity/kinds.h"

namespace permission {

namespace {

// The model reads as the permission logic asks for them, over the model store.
class StoreModels : public logic::ModelReads {
 public:
  explicit StoreModels(std::shared_ptr<model::store::Reads> models) : models_(std::move(models)) {}

  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, const std::string& project) const override {
    return models_->GetDeptTypeTable(c, project);
  }
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                  db::QueryOption option) const override {
    std::vector<entity::Row> rows;
    models_->Query(c, project, option, &rows);
    std::vector<json::object> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(entity::TableSchema().FromEntity(row));
    return out;
  }

 private:
  std::shared_ptr<model::store::Reads> models_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  logic::Deps d;
  d.db = graph.db;
  d.root_user = graph.settings().app.root.user_name;
  d.users = graph.Use<user::store::Reads>();
  d.models = std::make_shared<StoreModels>(graph.Use<model::store::Reads>());
  // The record reads of the store tier when they are started, else the stored rows.
  std::shared_ptr<const logic::StoredRecords> stored = graph.Find<logic::StoredRecords>();
  if (!stored) stored = store::NewStoredRows(graph.db);
  auto records = std::make_shared<store::RecordsAsUser>(stored, d.models, graph.db, d.root_user);
  d.records = records;
  d.dashboards = store::NewDashboardReads(graph.db);
  d.settings = graph.Use<setting::logic::Setting>();
  d.login_cache = store::NewRedisLoginCache(graph.redis);
  auto permissions = std::make_shared<logic::TableData>(std::move(d));
  records->Serve(permissions.get());
  graph.Offer(permissions);
  return std::make_shared<app::Module>();
}

}  // namespace permission
