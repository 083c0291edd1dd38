// The catalog domain in the start order: its store module ("目录存储", after the SQL
// client), which offers the catalog reads (`catalog::store::Reads`), and its logic module
// ("目录", after the model logic, whose deletion a cascading delete runs), which serves the
// routes under "/core/catalog" and core.CatalogService.
#pragma once

#include <memory>

#include "core/catalog/handler.h"
#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/router/grpc_methods.h"

namespace catalog {

std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

const frame::RouteTable<handler::Catalog>& Routes();
// Its operations of core.CatalogService, with who may call each.
const router::GrpcMethods& Methods();

}  // namespace catalog
