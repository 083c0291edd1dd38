/*
 * Ties the logic object to the store it owns and passes the department field lookup on to that
 * store.
 */
#include "core/table_data/logic.h"

#include "core/table_data/store.h"

namespace table_data::logic {

// Reads deps_.db because deps has been moved from, so deps_ must be declared before store_.
TableData::TableData(Deps deps) : deps_(std::move(deps)), store_(std::make_unique<store::TableData>(deps_.db)) {}

// Defined here because destroying store_ needs the complete store type.
TableData::~TableData() = default;

std::map<std::string, std::string> DeptModelFieldMap(const json::object& model,
                                                     const std::set<std::string, std::less<>>& dept_models) {
  return store::TableData::GetNewDeptIDTableDeptFieldMap(model, dept_models);
}

}  // namespace table_data::logic
