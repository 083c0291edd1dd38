/*
 * Assembles the record logic from the services held in the start graph and exposes it to three
 * callers: the HTTP handler, the gRPC provider and the queue consumer. All three share one logic
 * object, which is also offered to the graph for other modules. The store can come from its own
 * earlier entry, and the search is built before the logic because the logic depends on it. The
 * returned module keeps these parts alive and stops the consumer on Close.
 */
#include "core/table_record/module.h"

#include "core/frame/config/import_channel.h"
#include "core/kit/served_module.h"
#include "core/model/reads.h"
#include "core/oplog/face/writer.h"
#include "core/role/reads.h"
#include "core/router/grpc_router.h"
#include "core/table_record/backup_part.h"
#include "core/table_record/logic_impl.h"
#include "core/table_record/provider.h"
#include "core/table_record/query/live_state_store.h"
#include "core/table_record/query/related_keys.h"
#include "core/table_record/query/search.h"
#include "core/table_record/query/store.h"
#include "core/table_record/rules/global_rules.h"
#include "core/table_record/write/consumer.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/caches.h"
#include "lib/cache/change_notices.h"
#include "lib/db/client.h"
#include "lib/xlsx/limits.h"
#include "platform/client/client.h"
#include "platform/ops/held.h"

// The user reads pass from the graph to the parts that call them: their name is enough here.
namespace user::store {
class Reads;
}

namespace table_record {

namespace {

class TableRecordModule : public frame::Module {
 public:
  TableRecordModule(std::shared_ptr<const handler::TableRecord> handler,
                    std::shared_ptr<provider::TableRecordProvider> provider, std::unique_ptr<logic::Consumer> consumer)
      : handler_(std::move(handler)), provider_(std::move(provider)), consumer_(std::move(consumer)) {}

  void AddRoutes(http::RouterGroup& core) override { frame::AddRouteTable(core, handler_, Routes()); }
  void AddProviders(router::GrpcRouter& services) override { services.Serve(core::Bind(provider_), Methods()); }
  void Close() override {
    // Stopping does not destroy the consumer; it stays owned by the module until the module itself
    // goes.
    if (consumer_) consumer_->Stop();
  }

 private:
  std::shared_ptr<const handler::TableRecord> handler_;
  std::shared_ptr<provider::TableRecordProvider> provider_;
  // Declared last, so it is destroyed first, before the handler and provider let go of the
  // records.
  std::unique_ptr<logic::Consumer> consumer_;
};

}  // namespace

// Offers the store under its own type, which is how NewModule finds it and avoids building a
// second one.
std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph) {
  return kit::OfferingModule<store::TableRecord>(
      graph, std::make_shared<store::TableRecord>(graph.db, graph.Use<model::store::RecordLayouts>()));
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  const std::string root = graph.root_user();
  const auto layouts = graph.Use<model::store::RecordLayouts>();
  // A start order without the store-tier entry (a test's few modules) builds its own.
  std::shared_ptr<store::TableRecord> store = graph.Find<store::TableRecord>();
  // The fallback store goes into the logic below but is not offered to the graph here.
  if (!store) store = std::make_shared<store::TableRecord>(graph.db, layouts);
  logic::Deps d;
  d.store = store;
  d.models = graph.Use<model::store::Reads>();
  d.permissions = graph.Use<permission::logic::TableData>();
  d.admins = graph.Use<const role::store::AdminCheck>();
  logic::SearchDeps s;
  // Takes the same layouts and model reads as the rest of the module, so d.models has to be set
  // before this line.
  s.records = std::make_shared<store::RecordQuery>(graph.db, layouts, d.models);
  s.live = std::make_shared<store::LiveState>(graph.redis, graph.db);
  s.models = d.models;
  s.admins = d.admins;
  s.permissions = graph.Use<permission::logic::NodeFilters>();
  s.rules = std::make_shared<logic::GlobalRules>(platform::ops::HeldOperations(graph.Find<platform::client::Client>()),
                                                 graph.Find<setting::store::Dependency>());
  // Built from two fields of s, so permissions and records must already be filled in.
  s.related = std::make_shared<logic::RelatedKeyLookups>(s.permissions, s.records);
  s.root_user = root;
  // s is given up here. The shared pointer is kept because the logic, the handler and the provider
  // all receive this one search.
  auto search = std::make_shared<logic::RecordSearch>(std::move(s));
  d.search = search;
  // The caches are optional: without them the three cache fields keep their default values.
  if (auto caches = graph.Find<cache::Caches>()) {
    d.record_cache = caches->records;
    d.model_cache = caches->tables;
    d.settings_cache = caches->settings;
  }
  d.mq = graph.mq;
  d.redis = graph.redis;
  d.notices = graph.Find<cache::ChangeNotices>();
  d.root_user = root;
  d.log = graph.Find<oplog::logic::Writer>();
  d.users = graph.Find<user::store::Reads>();
  d.background = graph.background;
  d.workbook_limits = graph.Section<xlsx::Limits>("Workbook");
  // A separate instance from the one given to the search, since s has already been moved away.
  d.rules = std::make_shared<logic::GlobalRules>(platform::ops::HeldOperations(graph.Find<platform::client::Client>()),
                                                 graph.Find<setting::store::Dependency>());
  // Copied out before d is moved on the next line, because the handler needs the same limits as
  // the logic.
  const xlsx::Limits limits = d.workbook_limits;
  auto records = std::make_shared<logic::TableRecord>(std::move(d));
  // Registered under the base type, so other modules look it up as TableRecords and do not depend
  // on the implementing class.
  graph.Offer<logic::TableRecords>(records);
  auto consumer = std::make_unique<logic::Consumer>(frame::config::ImportTableRecordChannel(), records, root);
  return std::make_shared<TableRecordModule>(
      std::make_shared<handler::TableRecord>(records, graph.token_authority, limits, search),
      std::make_shared<provider::TableRecordProvider>(records, graph.token_authority, search),
                                             std::move(consumer));
}

}  // namespace table_record
