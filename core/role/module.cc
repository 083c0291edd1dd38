/*
 * Builds the two modules of the roles domain from the graph. NewStoreModule makes the role store
 * out of the database and Redis clients. NewModule asks the graph for that store and for the log
 * writer, so both have to be offered before it runs. A single Roles object then stands behind the
 * route handler, the gRPC provider and the offered interfaces.
 */
#include "core/role/module.h"

#include "core/kit/served_module.h"
#include "core/oplog/face/writer.h"
#include "core/role/backup_part.h"
#include "core/role/logic_impl.h"
#include "core/role/provider.h"
#include "core/role/store.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/change_notices.h"

namespace role {

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  return kit::OfferingModule<store::Store>(
      graph, store::NewStore(graph.db, graph.redis, graph.Find<cache::ChangeNotices>()));
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.store = graph.Use<store::Store>();
  d.log = graph.Use<oplog::logic::Writer>();
  d.root_user = graph.root_user();
  auto roles = std::make_shared<logic::Roles>(std::move(d));
  // One object under four types: a dependant can ask for the narrow interface it needs, and all of
  // them share ownership of the same instance.
  graph.Offer<logic::Roles>(roles);
  graph.Offer<logic::Role>(roles);
  graph.Offer<logic::RoleEdits>(roles);
  graph.Offer<logic::RoleReads>(roles);
  return std::make_shared<kit::ServedModule<handler::Role, provider::RoleProvider>>(
      std::make_shared<const handler::Role>(roles, graph.token_authority), Routes(),
      std::make_shared<provider::RoleProvider>(roles, graph.token_authority), Methods());
}

}  // namespace role
