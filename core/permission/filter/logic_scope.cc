// Department and user scoping: the node-filter entries that given departments or users
// manage, one per model setting, never merged.
#include "core/permission/logic_impl.h"
#include "core/permission/filter/logic_support.h"
#include "core/permission/store/store.h"
#include "lib/errors/response_error.h"

namespace permission::logic {

using namespace detail;

NodeFilter TableDataImpl::QueryTableDataDeptByDept(const ctx::Context& c, const std::string& project,
                                               const std::string& dept_model_id, const json::array& ids) const {
  if (dept_model_id.empty()) return QueryTableDataDeptByDeptOld(c, project, ids);
  InputParam param;
  param.project_id = project;
  param.user_id = deps_.root_user;
  param.table_id = dept_model_id;
  param.query.filter["id"] = ids;
  param.query.project = {{"id", 1}, {"tableSetting", 1}, {"tableDataSetting", 1}};
  param.query_string = json::Marshal(param.query.ToJson());
  NodeFilter out;
  for (const auto& record : deps_.records->Query(c, param).records) {
    AnalyzeFilterDataSetting(record.if_contains("tableSetting"), record.if_contains("tableDataSetting"), &out);
  }
  return out;
}

NodeFilter TableDataImpl::QueryTableDataDeptByDeptOld(const ctx::Context& c, const std::string& project,
                                                  const json::array& ids) const {
  NodeFilter out;
  for (const auto& dept : store_->DeptDocs(c, project, ids)) {
    try {
      AnalyzeFilterDataSettingOld(c, project, dept.if_contains("dataSetting"), &out);
    } catch (...) {
      FailWrapped(std::current_exception(), 400, 120210025);
    }
  }
  return out;
}

NodeFilter TableDataImpl::QueryTableDataUserByUser(const ctx::Context& c, const std::string& project,
                                               const std::vector<std::string>& ids) const {
  NodeFilter out;
  for (const auto& user : store_->UserDocs(c, project, ToArray(ids))) {
    AnalyzeFilterDataSetting(user.if_contains("tableSetting"), user.if_contains("tableDataSetting"), &out);
  }
  return out;
}

}  // namespace permission::logic
