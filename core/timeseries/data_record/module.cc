/*
 * Builds the store, the logic and the handler on one another and wraps the handler with its route
 * table as a module. Store and logic share the graph's database client, which the logic needs for
 * the administrator check.
 */
#include "core/timeseries/data_record/module.h"

#include "core/frame/module/route_table_module.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"

namespace timeseries::data_record {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  auto store = std::make_shared<const store::DataRecord>(graph.db);
  auto records = std::make_shared<const logic::DataRecord>(std::move(store), graph.db,
                                                           graph.root_user());
  return std::make_shared<frame::RouteTableModule<handler::DataRecord>>(
      std::make_shared<const handler::DataRecord>(std::move(records), graph.token_authority), Routes());
}

}  // namespace timeseries::data_record
