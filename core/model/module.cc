/*
 * Builds the model domain and connects it to the module graph in two steps. NewModule creates the
 * layout caches and the store over the SQL client and offers the store; NewLogicModule takes that
 * store back from the graph, so it has to run second. The model logic it builds is shared by the
 * HTTP handler, the gRPC provider, the backup part and two small adapters offered to other
 * domains. With a broker, a listener also keeps the store's caches in step with announced model
 * changes until LogicModule::Close stops it.
 */
#include "core/model/module.h"

#include "core/dashboard/logic.h"
#include "core/oplog/face/writer.h"
#include "core/flow/logic.h"
#include "core/model/backup_part.h"
#include "core/model/events/model_changes.h"
#include "core/model/face/model_points.h"
#include "core/model/logic.h"
#include "core/model/logic_impl.h"
#include "core/model/store/layout_cache.h"
#include "core/model/provider.h"
#include "core/model/store/store.h"
#include "core/router/grpc_router.h"
#include "lib/auth/token_authority.h"
#include "core/permission/reads.h"
#include "lib/cache/caches.h"
#include "lib/cache/change_notices.h"
#include "lib/crypto/random_id.h"
#include "platform/client/client.h"
#include "platform/ops/held.h"

namespace model {

namespace {

// The model writes other domains run, over the model logic.
// The data points of a model, offered through the face.
class OfferedPoints : public logic::ModelPoints {
 public:
  explicit OfferedPoints(std::shared_ptr<logic::TableSchema> models) : models_(std::move(models)) {}
  json::array FindTagByID(const ctx::Context& c, const std::string& project, const std::string& id) const override {
    // Hands on only the tags array; the types found with it are dropped.
    return models_->FindTagByID(c, project, id).tags;
  }

 private:
  std::shared_ptr<logic::TableSchema> models_;
};

// Forwards each call unchanged. Holding a shared_ptr keeps the model logic alive for as long as
// someone holds the offered face.
class OfferedWrites : public logic::ModelWrites {
 public:
  explicit OfferedWrites(std::shared_ptr<logic::TableSchema> models) : models_(std::move(models)) {}

  void Delete(const ctx::Context& c, const std::string& project, const logic::Caller& caller,
              const std::string& id) override {
    models_->Delete(c, project, caller, id);
  }
  void AcquisitionCreate(const ctx::Context& c, const std::string& project, json::object doc) override {
    models_->AcquisitionCreate(c, project, std::move(doc));
  }
  void AcquisitionDelete(const ctx::Context& c, const std::string& project, const std::string& id) override {
    models_->AcquisitionDelete(c, project, id);
  }

 private:
  std::shared_ptr<logic::TableSchema> models_;
};

}  // namespace

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  auto m = std::make_shared<Module>(graph.db);
  // Runs before the store is offered, so modules that take it from the graph find this step
  // already done.
  m->store()->AddUniqueFieldIndexes();
  m->store()->WarnMeetingIds();
  graph.Offer(m->store());
  // The same object is offered under three types, so users of the narrower interfaces share its
  // caches too.
  graph.Offer<store::Reads>(m->store());
  graph.Offer<store::RecordLayouts>(m->store());
  return m;
}

// Members are initialised in the order the class declares them, so caches_ must stay declared
// before store_; swapped, the store would be built with an empty pointer.
Module::Module(std::shared_ptr<db::Client> db)
    : caches_(std::make_shared<layout::LayoutCaches>()),
      store_(std::make_shared<store::TableSchema>(std::move(db), caches_)) {}

// Releases only this module's references; whoever else holds the store keeps it alive until they
// let go.
void Module::Close() {
  store_.reset();
  caches_.reset();
}

std::shared_ptr<frame::Module> NewLogicModule(frame::Graph& graph) {
  logic::Settings s;
  s.root_user = graph.root_user();
  logic::Deps d;
  d.store = graph.Use<store::TableSchema>();
  d.db = graph.db;
  d.redis = graph.redis;
  d.mq = graph.mq;
  d.background = graph.background;
  // Without the caches module model_cache stays null, which announceModelChange accepts.
  if (auto caches = graph.Find<cache::Caches>()) d.model_cache = caches->tables;
  d.notices = graph.Find<cache::ChangeNotices>();
  d.log = graph.Use<oplog::logic::Writer>();
  d.roles = graph.Use<role::logic::Role>();
  d.role_edits = graph.Use<role::logic::RoleEdits>();
  d.permissions = graph.Use<permission::logic::TableData>();
  d.records = graph.Use<permission::store::Reads>();
  d.platform = platform::ops::HeldOperations(graph.Find<platform::client::Client>());
  d.dependency = graph.Find<setting::store::Dependency>();
  d.flows = graph.Find<flow::logic::Triggers>();
  d.dashboards = graph.Find<dashboard::logic::Dashboard>();
  // s and d are moved from here, so the code below reads the collaborators through models->deps().
  auto models = std::make_shared<logic::TableSchema>(std::move(s), std::move(d));
  graph.Offer(models);
  OfferBackupPart(graph, models);
  graph.Offer<logic::ModelWrites>(std::make_shared<OfferedWrites>(models));
  graph.Offer<logic::ModelPoints>(std::make_shared<OfferedPoints>(models));
  // Handler and provider wrap the same model logic, so HTTP and gRPC calls work on one store and
  // one set of caches.
  auto m = std::make_shared<LogicModule>(std::make_shared<handler::TableSchema>(models, graph.token_authority),
                                         std::make_shared<provider::TableSchemaProvider>(models, graph.token_authority));
  // Without a broker there is nothing to listen to; the caches are then cleared only by this
  // instance's own announcements.
  if (graph.mq) {
    // Gets the very caches the store uses, since clearing a copy would leave old layouts in
    // service. The newly generated id keeps two instances from presenting the same one.
    auto listener = std::make_shared<changes::Listener>(graph.mq, models->deps().store->SharedCaches(),
                                                        models->deps().model_cache, crypto::NewObjectID());
    listener->Start();
    m->ListenForModelChanges(std::move(listener));
  }
  return m;
}

// The listener is null when there was no broker. The reset also makes a second Close do nothing.
void LogicModule::Close() {
  if (model_changes_) model_changes_->Stop();
  model_changes_.reset();
}

void LogicModule::AddRoutes(http::RouterGroup& core) {
  frame::AddRouteTable<handler::TableSchema>(core, handler_, Routes());
}

void LogicModule::AddProviders(router::GrpcRouter& services) { services.Serve(core::Bind(provider_), Methods()); }

}  // namespace model
