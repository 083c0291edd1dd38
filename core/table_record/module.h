// Per-asset records as one entry of the start order ("表记录", after the record writes):
// the store and logic over the SQL client (offered as `table_record::logic::TableRecords`),
// the routes under "/core/t/record", `core.TableRecordService`, and the consumer of the
// device-setting queue, which starts with the module and ends with it.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/router/grpc_methods.h"
#include "core/table_record/handler.h"

namespace table_record {

const frame::RouteTable<handler::TableRecord>& Routes();
// Its operations of core.TableRecordService, with who may call each.
const router::GrpcMethods& Methods();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace table_record
