#include "core/oplog/entries/module.h"

#include "core/app/config/config.h"
#include "core/role/logic.h"
#include "core/permission/logic.h"
#include "lib/auth/token_authority.h"

namespace oplog {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  logic::EntriesDeps d;
  d.db = graph.db;
  d.log = graph.Use<logic::Log>();
  d.roles = graph.Use<role::logic::Role>();
  d.permissions = graph.Use<permission::logic::TableData>();
  d.root_user = graph.settings().app.root.user_name;
  auto entries = std::make_shared<logic::LogEntries>(std::move(d));
  graph.Offer<logic::Entries>(entries);
  return std::make_shared<Module>(std::make_shared<handler::Log>(entries, graph.token_authority));
}

void Module::AddRoutes(http::RouterGroup& core) { app::AddRouteTable<handler::Log>(core, handler_, Routes()); }

}  // namespace oplog
