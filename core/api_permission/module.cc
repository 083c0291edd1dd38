/*
 * Builds the domain from the bottom up, store, logic, then handler, each layer taking over the
 * pointer to the one below, and hands the finished handler to the module together with its routes.
 */
#include "core/api_permission/module.h"

#include "core/frame/module/route_table_module.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace api_permission {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  auto store = std::make_shared<const store::APIPermission>(graph.db, graph.Find<user::store::Reads>());
  auto records = std::make_shared<const logic::APIPermission>(std::move(store));
  return std::make_shared<frame::RouteTableModule<handler::APIPermission>>(
      std::make_shared<const handler::APIPermission>(std::move(records), entity::APIPermissionSchema()), Routes());
}

}  // namespace api_permission
