// The archive and clean of model records as one module of the start order ("表记录归档"),
// after the record and per-asset modules: the two settings tables, the one-time runs on a
// runner of their own, the restore and the daily jobs, offered as
// `record::archive::logic::TableData` for the start-up jobs.
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/record/archive/handler.h"

namespace record::archive {

const frame::RouteTable<handler::TableData>& ArchiveRoutes();
const frame::RouteTable<handler::TableData>& CleanRoutes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace record::archive
