// The fronts of a model's records as one module of the start order ("数据接口"), after the
// record reads: the routes under "/core/t" and core.TableDataService over the record
// reads and writes, the data permissions and, once bound, the workbook import.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/record/handler.h"
#include "core/router/grpc_methods.h"

namespace record {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

const frame::RouteTable<handler::TableData>& Routes();
// The operations of core.TableDataService with who may call each.
const router::GrpcMethods& Methods();

}  // namespace record
