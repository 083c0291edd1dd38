#include "core/table_data/logic.h"

#include "core/table_data/store.h"

namespace table_data::logic {

TableData::TableData(Deps deps) : deps_(std::move(deps)), store_(std::make_unique<store::TableData>(deps_.db)) {}

TableData::~TableData() = default;

}  // namespace table_data::logic
