// The workbook import as one module of the start order ("数据导入"), after the record writes
// and before the record front, which finds its `record::import::logic::Importer`.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace record::import {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph);

}  // namespace record::import
