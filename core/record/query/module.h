// The record reads as one module of the start order ("数据查询"), before the record writes:
// the read store and logic over the SQL client, the model's record layouts, the
// permissions, the caches and the data service, offered as `record::query::logic::Records`
// (the routes are the record front's, core/record/routes.cc).
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace record::query {

namespace store {
class TableData;
}

// The record data access over the graph's clients and the model store; the store tier's
// record reads ("记录读取") offer it, and the read logic builds its own when they are not
// started.
std::shared_ptr<store::TableData> NewStore(frame::Graph& graph);

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace record::query
