/*
 * Wires the in-process data acquisition and the record caches together and puts both in the graph.
 * The adapters at the top fit the domains' reads to the interfaces the acquisition expects. The
 * first function gathers these collaborators, builds the acquisition from them and then the caches
 * over it. Two links point backwards and are bound late: the warning people to the caches, and the
 * model logic in the second function, which needs the acquisition the first one offered.
 */
#include "core/app/cache_module.h"

#include "core/acquisition/data_local_acquire.h"
#include "core/acquisition/platform_reads.h"
#include "core/acquisition/platform_writes.h"
#include "core/acquisition/system_variables.h"
#include "core/acquisition/unavailable.h"
#include "core/acquisition/warning_people.h"
#include "core/app/config/config.h"
#include "core/catalog/reads.h"
#include "core/model/logic.h"
#include "core/model/store/store.h"
#include "core/dept/logic.h"
#include "core/role/logic.h"
#include "core/setting/logic.h"
#include "core/system_variable/logic.h"
#include "core/user/reads.h"
#include "lib/cache/caches.h"
#include "platform/client/client.h"
#include "platform/ops/operations.h"

namespace app {

namespace {

// The data acquisition's role reads through the role logic.
class LogicRoles : public acquisition::logic::Roles {
 public:
  explicit LogicRoles(std::shared_ptr<const role::logic::RoleReads> roles) : roles_(std::move(roles)) {}
  json::object Get(const ctx::Context& c, std::string_view project, std::string_view acting_user,
                   std::string_view id) const override {
    // The views are copied into strings that live until the call returns.
    return roles_->Get(c, std::string(project), std::string(acting_user), std::string(id));
  }

 private:
  std::shared_ptr<const role::logic::RoleReads> roles_;
};

// The data acquisition's department reads through the department logic.
class LogicDepartments : public acquisition::logic::Departments {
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
class StoreCatalogs : public acquisition::logic::Catalogs {
 public:
  explicit StoreCatalogs(std::shared_ptr<const catalog::store::Reads> reads) : reads_(std::move(reads)) {}
  // Takes no acting user, unlike the role and department reads, and goes straight to the store.
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    return reads_->Get(c, project, id);
  }

 private:
  std::shared_ptr<const catalog::store::Reads> reads_;
};

}  // namespace

std::shared_ptr<Module> NewCacheModule(Graph& graph) {
  const auto& cfg = graph.settings();
  auto platform = graph.Use<platform::client::Client>();
  // Made unbound, because the acquisition needs it before the caches it is later bound to can
  // exist.
  auto people = std::make_shared<acquisition::logic::CachedWarningPeople>();

  acquisition::logic::Collaborators x;
  // The store's reads, since the model logic is built only after the caches.
  x.models = graph.Use<model::store::TableSchema>();
  x.users = graph.Use<user::store::Reads>();
  x.settings = graph.Use<setting::logic::Document>();
  x.system_variables = acquisition::logic::NewSystemVariables(graph.Use<system_variable::logic::SystemVariables>());
  x.platform = acquisition::logic::NewPlatformReads(platform::ops::Operations(platform->services()), platform);
  x.platform_writes = acquisition::logic::NewPlatformWrites(platform::ops::Operations(platform->services()), platform);
  x.warning_people = people;
  x.roles = std::make_shared<LogicRoles>(graph.Use<role::logic::RoleReads>());
  x.departments = std::make_shared<LogicDepartments>(graph.Use<dept::logic::DeptReads>());
  // Catalogs are optional. Wrapping a null result would leave a non-null x.catalogs whose Get
  // dereferences null, so the field stays unset instead.
  if (auto catalogs = graph.Find<catalog::store::Reads>()) x.catalogs = std::make_shared<StoreCatalogs>(catalogs);
  x.root_user = cfg.app.root.user_name;
  // Has to follow the last assignment, to see which collaborators are still unset, and precede the
  // move of x.
  acquisition::logic::FillUnavailable(x);
  auto acquire = std::make_shared<acquisition::logic::DataLocalAcquire>(std::move(x));

  auto caches = std::make_shared<cache::Caches>(cache::Sources::Of(graph.redis, acquire, cfg.app.cache));
  // Closes the loop from acquisition to people to caches and back, before any other module can get
  // the acquisition from the graph.
  people->Bind(caches->users, caches->departments);

  graph.Offer<acquisition::DataAquisitionClient>(acquire);
  // The same object again under its concrete type, which NewAcquisitionWritesModule asks for to
  // reach BindModelLogic.
  graph.Offer(acquire);
  graph.Offer<cache::Caches>(caches);
  graph.Offer<expr::Records>(std::make_shared<cache::ExprRecords>(caches));
  return std::make_shared<Module>();
}

namespace {

// Lets go of the model logic at the stop, which would otherwise keep itself alive through
// the model cache that reads through the data acquisition.
class AcquisitionWritesModule : public Module {
 public:
  explicit AcquisitionWritesModule(std::shared_ptr<acquisition::logic::DataLocalAcquire> acquire)
      : acquire_(std::move(acquire)) {}
  // Undoes the bind made in NewAcquisitionWritesModule.
  void Close() override { acquire_->BindModelLogic(nullptr); }

 private:
  std::shared_ptr<acquisition::logic::DataLocalAcquire> acquire_;
};

}  // namespace

std::shared_ptr<Module> NewAcquisitionWritesModule(Graph& graph) {
  auto acquire = graph.Use<acquisition::logic::DataLocalAcquire>();
  // Binds on the shared object, so the caches and other holders of the acquisition need no new
  // offer.
  acquire->BindModelLogic(graph.Use<model::logic::TableSchema>());
  return std::make_shared<AcquisitionWritesModule>(acquire);
}

}  // namespace app
