#include "core/permission/logic.h"

#include "core/permission/face/model_fields.h"
#include "core/permission/store/store.h"

namespace permission::logic {

TableData::TableData(Deps deps) : deps_(std::move(deps)), store_(std::make_unique<store::TableData>(deps_.db)) {}

TableData::~TableData() = default;

std::map<std::string, std::string> DeptModelFieldMap(const json::object& model,
                                                     const std::set<std::string, std::less<>>& dept_models) {
  return store::TableData::GetNewDeptIDTableDeptFieldMap(model, dept_models);
}

std::string TableDeptField(const json::object& model) { return store::TableData::GetTableDeptField(model); }

}  // namespace permission::logic
