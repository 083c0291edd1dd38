// Department and user scoping: the node-filter entries that given departments or users
// manage, one per model setting, never merged.
#include "core/permission/errors.h"
#include "core/permission/logic_impl.h"
#include "core/permission/filter/logic_support.h"
#include "core/permission/store/store.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace permission::logic {

using namespace detail;

// An empty model id selects the built-in departments, whose settings have another form. For other
// models the entries follow the order of the records read, and an id without a record adds
// nothing.
NodeFilter TableDataImpl::QueryTableDataDeptByDept(const ctx::Context& c, const std::string& project,
                                               const std::string& dept_model_id, const json::array& ids) const {
  if (dept_model_id.empty()) return QueryTableDataDeptByDeptOld(c, project, ids);
  const json::value id_list = ids;
  NodeFilter out;
  for (const auto& record : ReadAsRoot(*deps_.records, c, project, dept_model_id,
                                       {"id", "tableSetting", "tableDataSetting"}, &id_list)) {
    AnalyzeFilterDataSetting(record.if_contains("tableSetting"), record.if_contains("tableDataSetting"), &out);
  }
  return out;
}

// Here the settings sit in the single field "dataSetting". The context and project are passed on
// because a range entry has to be resolved by a query.
NodeFilter TableDataImpl::QueryTableDataDeptByDeptOld(const ctx::Context& c, const std::string& project,
                                                  const json::array& ids) const {
  NodeFilter out;
  for (const auto& dept : store_->DeptDocs(c, project, ids)) {
    // Only the analysis is wrapped, so a failed read of the departments keeps its own error. One
    // unreadable setting fails the whole call and no partial list is returned.
    errors::WithAnswer(400, codes::kDeptDataSettingsUnread, [&] {
      AnalyzeFilterDataSettingOld(c, project, dept.if_contains("dataSetting"), &out);
    });
  }
  return out;
}

// Users carry the same two setting fields as the departments of a model, so both share one
// analysis; the user's department links are not consulted.
NodeFilter TableDataImpl::QueryTableDataUserByUser(const ctx::Context& c, const std::string& project,
                                               const std::vector<std::string>& ids) const {
  NodeFilter out;
  for (const auto& user : store_->UserDocs(c, project, ToArray(ids))) {
    AnalyzeFilterDataSetting(user.if_contains("tableSetting"), user.if_contains("tableDataSetting"), &out);
  }
  return out;
}

}  // namespace permission::logic
