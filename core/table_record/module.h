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

// The store-tier entry ("表记录存储"): the per-asset record store, offered as
// `table_record::store::TableRecord`; the stores of earlier domains write its rows through
// core/table_record/reads.h.
std::shared_ptr<frame::Module> NewStoreModule(frame::Graph& graph);
std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace table_record
