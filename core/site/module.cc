/*
 * Wires sites into the module graph: one logic object over the graph's database is offered to
 * other modules as logic::Sites and also serves the HTTP handler, bound to Routes().
 */
#include "core/site/module.h"

#include "core/frame/module/caller_check.h"
#include "core/frame/module/route_table_module.h"
#include "core/site/backup_part.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"

namespace site {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  auto sites = std::make_shared<logic::Site>(store::NewSite(graph.db));
  graph.Offer<logic::Sites>(sites);
  // PrivilegedCallers supplies the rule that the handler asks before each write.
  const frame::CallerCheck may_write = graph.Use<frame::PrivilegedCallers>()->check;
  return std::make_shared<frame::RouteTableModule<handler::Site>>(
      std::make_shared<handler::Site>(sites, graph.token_authority, may_write), Routes());
}

}  // namespace site
