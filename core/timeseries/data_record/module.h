// Data-analysis records as one entry of the start order ("分析记录"): the store and logic
// over the SQL client and the six routes under "/core/dataRecord".
#pragma once

#include <memory>

#include "core/frame/module/module.h"
#include "core/frame/module/route_table.h"
#include "core/timeseries/data_record/handler.h"

namespace timeseries::data_record {

const frame::RouteTable<handler::DataRecord>& Routes();

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace timeseries::data_record
