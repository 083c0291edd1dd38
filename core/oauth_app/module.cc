/*
 * Wires the OAuth application records into one startup module: the backup part is offered on the
 * graph first, then store, logic and handler are built, each taking ownership of the one before
 * it.
 */
#include "core/oauth_app/module.h"

#include "core/frame/module/route_table_module.h"
#include "core/oauth_app/backup_part.h"
#include "lib/db/client.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"

namespace oauth_app {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  auto store = std::make_shared<const store::OauthApp>(graph.db, graph.credential_key);
  auto records = std::make_shared<const logic::OauthApp>(std::move(store));
  return std::make_shared<frame::RouteTableModule<handler::OauthApp>>(
      std::make_shared<const handler::OauthApp>(std::move(records), entity::OauthAppSchema()), Routes());
}

}  // namespace oauth_app
