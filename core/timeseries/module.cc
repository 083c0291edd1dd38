/*
 * Wires time-series data into the service graph in two steps. The first builds the store client
 * from the App.TSDB section and puts it on the graph. The second gathers the dependencies, builds
 * one logic object, offers it to the graph and gives that same object to the HTTP handler and the
 * gRPC provider. The client step has to come first, because the second reads graph.tsdb while it
 * runs.
 */
#include "core/timeseries/module.h"

#include "core/model/face/model_points.h"
#include "core/oplog/face/writer.h"
#include "core/permission/face/node_filters.h"
#include "core/record/query/logic.h"
#include "core/router/grpc_router.h"
#include "core/timeseries/logic_impl.h"
#include "core/timeseries/provider.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/flux/client.h"
#include "lib/flux/settings.h"
#include "lib/tsdb/factory.h"
#include "lib/tsdb/settings.h"

namespace timeseries {

namespace {

class ClientModule : public frame::Module {
 public:
  explicit ClientModule(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {}
  void Close() override {
    // An empty function is skipped, and clearing it after the call makes a second Close do
    // nothing.
    if (cleanup_) cleanup_();
    cleanup_ = nullptr;
  }

 private:
  std::function<void()> cleanup_;
};

}  // namespace

std::shared_ptr<frame::Module> NewClientModule(frame::Graph& graph) {
  tsdb::Built built = tsdb::NewTSDB(graph.Section<settings::TSDB>("App.TSDB"));
  graph.tsdb = built.client;
  return std::make_shared<ClientModule>(std::move(built.cleanup));
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.root_user = graph.root_user();
  d.config = graph.Section<settings::TSDB>("App.TSDB");
  d.client = graph.tsdb;
  d.db = graph.db;
  d.filters = graph.Use<permission::logic::NodeFilters>();
  d.records = graph.Use<record::query::logic::Records>();
  d.models = graph.Use<model::logic::ModelPoints>();
  d.broker = graph.mq;
  d.log = graph.Use<oplog::logic::Writer>();
  d.users = graph.Use<user::store::Reads>();
  d.realtime = std::make_shared<store::Realtime>(graph.redis);
  // The "influx" section configures this client, but its timeout comes from App.TSDB and counts in
  // seconds. It has to be read here, before d is moved into the logic.
  d.flux = std::make_shared<::flux::Client>(graph.Section<settings::Flux>("influx"), std::chrono::seconds(d.config.timeout));
  auto tsdb = std::make_shared<logic::TsdbLogic>(std::move(d));
  graph.Offer<logic::Tsdb>(tsdb);
  return std::make_shared<Module>(std::make_shared<handler::Tsdb>(tsdb, graph.token_authority),
                                  std::make_shared<provider::DataProvider>(tsdb, graph.token_authority));
}

void Module::AddRoutes(http::RouterGroup& core) { frame::AddRouteTable<handler::Tsdb>(core, handler_, Routes()); }

void Module::AddProviders(router::GrpcRouter& services) { services.Serve(core::Bind(provider_), Methods()); }

}  // namespace timeseries
