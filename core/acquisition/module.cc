/*
 * Wires the data acquisition into the module graph, in two stages. Small adapters turn the
 * domains' read interfaces into the ones the acquisition asks for, ReadsOf gathers them into one
 * Collaborators value, and Built fills the gaps and makes the acquisition from it. The cache
 * module comes first and solves a circular need: the caches read through an acquisition, while an
 * acquisition resolves the people of warnings through the caches. The second module takes those
 * caches from the graph and adds the model writes, so it has to be built after the first.
 */
#include "core/acquisition/module.h"

#include "core/acquisition/cached_users.h"
#include "core/acquisition/data_local_acquire.h"
#include "core/acquisition/platform/platform_reads.h"
#include "core/acquisition/platform/platform_writes.h"
#include "core/acquisition/system_variables.h"
#include "core/acquisition/unavailable.h"
#include "core/acquisition/annotate/warning_people.h"
#include "core/catalog/reads.h"
#include "core/dept/logic.h"
#include "core/model/reads.h"
#include "core/role/face/role_reads.h"
#include "core/system_variable/logic.h"
#include "core/table_record/logic.h"
#include "core/user/reads.h"
#include "lib/cache/caches.h"
#include "lib/cache/settings.h"
#include "platform/client/client.h"
#include "platform/ops/operations.h"

namespace acquisition {

namespace {

// The role reads through the role logic.
class LogicRoles : public logic::Roles {
 public:
  explicit LogicRoles(std::shared_ptr<const role::logic::RoleReads> roles) : roles_(std::move(roles)) {}
  json::object Get(const ctx::Context& c, std::string_view project, std::string_view acting_user,
                   std::string_view id) const override {
    // The views are copied into strings for the role logic. The acting user is passed on as given;
    // the acquisition's Get passes the root user here.
    return roles_->Get(c, std::string(project), std::string(acting_user), std::string(id));
  }

 private:
  std::shared_ptr<const role::logic::RoleReads> roles_;
};

// The department reads through the department logic.
class LogicDepartments : public logic::Departments {
 public:
  explicit LogicDepartments(std::shared_ptr<const dept::logic::DeptReads> depts) : depts_(std::move(depts)) {}
  json::object Get(const ctx::Context& c, std::string_view project, std::string_view acting_user,
                   std::string_view id) const override {
    return depts_->Get(c, std::string(project), std::string(acting_user), std::string(id));
  }

 private:
  std::shared_ptr<const dept::logic::DeptReads> depts_;
};

// The data acquisition's catalog reads through the catalog store.
class StoreCatalogs : public logic::Catalogs {
 public:
  explicit StoreCatalogs(std::shared_ptr<const catalog::store::Reads> reads) : reads_(std::move(reads)) {}
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    return reads_->Get(c, project, id);
  }

 private:
  std::shared_ptr<const catalog::store::Reads> reads_;
};

// The per-asset records through the record query.
class QueriedTableRecords : public logic::TableRecords {
 public:
  explicit QueriedTableRecords(std::shared_ptr<const table_record::logic::RecordReads> reads)
      : reads_(std::move(reads)) {}
  std::vector<json::object> Query(const ctx::Context& c, std::string_view project, std::string_view archive,
                                  const json::object& model, db::QueryOption query) const override {
    // Only the records of the query's answer are handed on, as the interface has no place for
    // anything else in it.
    return reads_->Query(c, std::string(project), std::string(archive), query, model).records;
  }

 private:
  std::shared_ptr<const table_record::logic::RecordReads> reads_;
};

// The reads of the data acquisition: every collaborator but the warning people and the
// model logic.
logic::Collaborators ReadsOf(frame::Graph& graph) {
  // The client is held as a shared pointer because it is also passed as the owner of the remote
  // reads and writes below, which keeps its services alive as long as they are used.
  auto platform = graph.Use<platform::client::Client>();
  logic::Collaborators x;
  x.models = graph.Use<model::store::Reads>();
  x.users = graph.Use<user::store::Reads>();
  x.settings = graph.Use<setting::logic::Document>();
  x.system_variables = logic::NewSystemVariables(graph.Use<system_variable::logic::SystemVariables>());
  x.platform = logic::NewPlatformReads(platform::ops::Operations(platform->services()), platform);
  x.platform_writes = logic::NewPlatformWrites(platform::ops::Operations(platform->services()), platform);
  x.roles = std::make_shared<LogicRoles>(graph.Use<role::logic::RoleReads>());
  x.departments = std::make_shared<LogicDepartments>(graph.Use<dept::logic::DeptReads>());
  // Find, unlike Use, is checked for null here: without a catalog store the collaborator stays
  // null and is left to FillUnavailable.
  if (auto catalogs = graph.Find<catalog::store::Reads>()) x.catalogs = std::make_shared<StoreCatalogs>(catalogs);
  // These record reads are made here and not taken from the graph, so each call of ReadsOf has its
  // own instance over the shared database and model reads.
  x.table_records = std::make_shared<QueriedTableRecords>(table_record::logic::NewRecordReads(
      graph.db, graph.Use<model::store::RecordLayouts>(), graph.Use<model::store::Reads>()));
  // The record reads of the store tier, when started.
  x.table_data = graph.Find<logic::TableData>();
  x.root_user = graph.root_user();
  return x;
}

// Takes the collaborators by value, so filling the gaps changes this copy only. A caller that
// passes an lvalue keeps its own set unfilled and can still add to it before building again.
std::shared_ptr<logic::DataLocalAcquire> Built(logic::Collaborators x) {
  logic::FillUnavailable(x);
  return std::make_shared<logic::DataLocalAcquire>(std::move(x));
}

}  // namespace

// The order of the steps matters: plain reads, then the user and department caches over them, then
// the warning people over those caches, and last the full acquisition and the remaining caches.
std::shared_ptr<frame::Module> NewCacheModule(frame::Graph& graph) {
  const auto& cache_settings = graph.Section<settings::Cache>("App.Cache");
  logic::Collaborators x = ReadsOf(graph);
  // Built from a copy of x before warning_people is set. The two caches below need an acquisition
  // to exist first, and this one does not depend on them.
  auto people_reads = Built(x);
  auto users = std::make_shared<cache::UserCache>(cache::Sources::Of(graph.redis, people_reads, cache_settings));
  auto departments = std::make_shared<cache::DeptCache>(cache::Sources::Of(graph.redis, people_reads, cache_settings));
  x.warning_people = std::make_shared<logic::CachedWarningPeople>(users, departments);
  // The last use of x, so it is moved. Its model_logic is still null, which is why model writes
  // are refused by this acquisition.
  auto acquire = Built(std::move(x));
  // The user and department caches are reused, while the other caches read through the acquisition
  // that knows the warning people.
  auto caches = std::make_shared<cache::Caches>(users, departments, cache::Sources::Of(graph.redis, acquire, cache_settings));

  graph.Offer<DataAquisitionClient>(acquire);
  graph.Offer<cache::Caches>(caches);
  graph.Offer<frame::ports::UserCache>(std::make_shared<CachedUsers>(caches));
  graph.Offer<expr::Records>(std::make_shared<cache::ExprRecords>(caches));
  return std::make_shared<frame::Module>();
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  // Sharing the caches of the cache module means that both acquisitions resolve people through the
  // same cached users and departments.
  const auto caches = graph.Use<cache::Caches>();
  logic::Collaborators x = ReadsOf(graph);
  x.warning_people = std::make_shared<logic::CachedWarningPeople>(caches->users, caches->departments);
  // The one collaborator the cache module could not set, since the model logic is built after it.
  x.model_logic = graph.Use<model::logic::ModelWrites>();
  graph.Offer<DataAquisitionClient>(Built(std::move(x)));
  // The returned module is a plain default one; what this function built is reached through the
  // graph's offer.
  return std::make_shared<frame::Module>();
}

}  // namespace acquisition
