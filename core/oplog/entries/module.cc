/*
 * Builds the log's logic from the frame graph and exposes it over HTTP and gRPC. The same
 * construction serves any log table: the table name decides which Log is used and whether record
 * filters are required. The module itself works on "log" and shares one LogEntries between the
 * offered interface, the route handler and the provider.
 */
#include "core/oplog/entries/module.h"

#include "core/dashboard/reads.h"
#include "core/model/reads.h"
#include "core/oplog/entries/provider.h"
#include "core/oplog/entries/reads.h"
#include "core/oplog/face/audit.h"
#include "core/oplog/entries/query_store.h"
#include "core/router/grpc_router.h"
#include "core/oplog/module.h"
#include "lib/auth/token_authority.h"

// The user reads pass from the graph to the parts that call them: their name is enough here.
namespace user::store {
class Reads;
}

namespace oplog {

namespace logic {

// The table name is copied into the logic's dependencies and moved into the query's only
// afterwards, so whatever reads `table` has to come before that move. Likewise `d.query` has to be
// set before `d` is moved into the result.
std::shared_ptr<LogEntries> NewLogEntries(const frame::Graph& graph, std::string table) {
  const Relations relations = RelationsOf(graph);
  EntriesDeps d;
  d.db = graph.db;
  // Only "log" uses the Log registered in the graph; another table gets its own Log over the same
  // database, bound to that table's name.
  d.log = table == "log" ? graph.Use<Log>() : NewLog(graph.db, relations, table);
  d.roles = graph.Use<role::logic::Role>();
  d.permissions = graph.Use<permission::logic::TableData>();
  d.root_user = graph.root_user();
  d.models = graph.Use<model::store::Reads>();
  d.table = table;
  d.record_filters_required = table != "log";  // the archive
  store::QueryDeps q;
  q.db = graph.db;
  q.users = graph.Use<user::store::Reads>();
  q.dashboards = graph.Use<dashboard::store::Reads>();
  q.models = d.models;
  q.relations = relations;
  q.table = std::move(table);
  d.audit = graph.Find<AuditLog>();
  d.font_file = graph.Section<std::string>("App.LogExport.FontFile");
  d.export_cap = graph.Section<int64_t>("App.LogExport.MaxRows");
  d.query = std::make_shared<store::LogQuery>(std::move(q));
  return std::make_shared<LogEntries>(std::move(d));
}

std::shared_ptr<Entries> NewEntriesReading(const frame::Graph& graph, std::string table) {
  return NewLogEntries(graph, std::move(table));
}

}  // namespace logic

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  std::shared_ptr<logic::LogEntries> entries = logic::NewLogEntries(graph, "log");
  graph.Offer<logic::Entries>(entries);
  return std::make_shared<Module>(
      std::make_shared<handler::Log>(entries, graph.token_authority),
      std::make_shared<provider::LogProvider>(entries, graph.token_authority, graph.root_user()));
}

void Module::AddRoutes(http::RouterGroup& core) { frame::AddRouteTable<handler::Log>(core, handler_, Routes()); }

void Module::AddProviders(router::GrpcRouter& services) { services.Serve(core::Bind(provider_), Methods()); }

}  // namespace oplog
