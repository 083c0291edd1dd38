// The record writes as one module of the start order ("数据写入"), after the flow triggers
// and the model logic: the record store and logic over the SQL client, the model's record
// layouts, the permissions, the operation-log writer, the broker, the record cache, the
// data service and the flow triggers, offered as `record::write::logic::Records` (the
// routes are the record front's, core/record/routes.cc), and the point writes of the
// realtime push in the same records' turns (`record::face::PointWrites`).
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace record::write {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace record::write
