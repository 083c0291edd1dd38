/*
 * Builds the safe-zone domain from the bottom up: a store on the graph's database client, the
 * record logic over it, then the HTTP handlers joined with the route table.
 */
#include "core/safezone/module.h"

#include "core/frame/module/route_table_module.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace safezone {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  auto store = std::make_shared<const store::SafeZone>(graph.db);
  auto records = std::make_shared<const logic::SafeZone>(std::move(store));
  return std::make_shared<frame::RouteTableModule<handler::SafeZone>>(
      std::make_shared<const handler::SafeZone>(std::move(records), entity::SafeZoneSchema()), Routes());
}

}  // namespace safezone
