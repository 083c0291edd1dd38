// The settings sheets after the first: each row the device settings of the record stored
// from the first sheet's row at the same position, put on the device-setting queue once
// every sheet was read.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "core/record/import/columns.h"
#include "core/record/import/logic.h"

namespace xlsx {
class Workbook;
}

namespace record::import::logic {

void QueueSettings(xlsx::Workbook& workbook, const std::map<std::string, std::map<std::string, Column>>& sheets,
                   const ImportParam& in, const std::map<size_t, std::string>& stored);

}  // namespace record::import::logic
