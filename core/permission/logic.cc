#include "core/permission/logic_impl.h"

#include "core/permission/face/model_fields.h"
#include "core/permission/store/store.h"

namespace permission::logic {

TableDataImpl::TableDataImpl(Deps deps) : deps_(std::move(deps)), store_(std::make_unique<store::TableData>(deps_.db)) {}

TableDataImpl::~TableDataImpl() = default;

std::shared_ptr<TableData> NewTableData(Deps deps) { return std::make_shared<TableDataImpl>(std::move(deps)); }

std::map<std::string, std::string> DeptModelFieldMap(const json::object& model,
                                                     const std::set<std::string, std::less<>>& dept_models) {
  return store::TableData::GetNewDeptIDTableDeptFieldMap(model, dept_models);
}

std::string TableDeptField(const json::object& model) { return store::TableData::GetTableDeptField(model); }

}  // namespace permission::logic
