/*
 * Builds the department store, and the department logic over it, as two startup modules joined
 * through the graph. The store has to be offered before the second module asks for it with Use.
 */
#include "core/dept/module.h"

#include "core/dept/backup_part.h"
#include "core/dept/provider.h"
#include "core/dept/store.h"
#include "core/kit/served_module.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/change_notices.h"

namespace dept {

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph) {
  OfferBackupPart(graph);
  return kit::OfferingModule<store::Store>(
      graph, store::NewStore(graph.db, graph.redis, graph.Find<cache::ChangeNotices>()));
}

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  logic::Deps d;
  d.store = graph.Use<store::Store>();
  d.root_user = graph.root_user();
  d.records = graph.Use<logic::RecordDepartments>();
  auto depts = std::make_shared<logic::Depts>(std::move(d));
  // One Depts object stands behind both offers, the routes and the gRPC provider.
  graph.Offer<logic::Depts>(depts);
  graph.Offer<logic::DeptReads>(depts);
  return std::make_shared<kit::ServedModule<handler::Dept, provider::DeptProvider>>(
      std::make_shared<const handler::Dept>(depts, graph.token_authority), Routes(),
      std::make_shared<provider::DeptProvider>(depts, graph.token_authority), Methods());
}

}  // namespace dept
