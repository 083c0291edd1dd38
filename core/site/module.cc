#include "core/site/module.h"

#include "core/frame/module/route_table_module.h"
#include "core/role/face/caller_check.h"
#include "core/site/backup_part.h"
#include "core/user/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"

namespace site {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  OfferBackupPart(graph);
  auto sites = std::make_shared<logic::Site>(store::NewSite(graph.db));
  graph.Offer<logic::Sites>(sites);
  const std::string root = graph.root_user();
  auto users = graph.Find<user::store::Reads>();
  const role::logic::CallerCheck may_write = role::logic::PrivilegedCaller(graph.db, users, root);
  return std::make_shared<app::RouteTableModule<handler::Site>>(
      std::make_shared<handler::Site>(sites, graph.token_authority, may_write), Routes());
}

}  // namespace site
