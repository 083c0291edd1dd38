/*
 * Answers record reads on behalf of a user by narrowing the query option before the stored rows
 * are read. For anyone but the root user, Query fetches the model's definition, lets NarrowToView
 * rewrite the filter in place, and only then hands the option to the stored records. Model lists
 * are passed on to the permission logic.
 */
#include "core/permission/filter/records_as_user.h"

#include "core/permission/face/view_scope.h"
#include "core/permission/logic.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"

namespace permission::logic {

RecordsAsUser::RecordsAsUser(std::shared_ptr<const StoredRecords> stored, std::shared_ptr<const ModelReads> models,
                             std::shared_ptr<db::Client> db, std::string root_user,
                             std::shared_ptr<const TableData> permissions)
    : stored_(std::move(stored)),
      models_(std::move(models)),
      db_(std::move(db)),
      root_(std::move(root_user)),
      permissions_(std::move(permissions)) {}

Records RecordsAsUser::Query(const ctx::Context& c, const InputParam& param) const {
  db::QueryOption q = param.query;
  // With no root user configured IsRoot is false for everybody, so each read goes through the
  // narrowing.
  if (!IsRoot(param.user_id)) {
    if (permissions_ == nullptr) throw errors::NewResponse(501, 501, nullptr, "%s", "按用户权限查询记录尚未实现");
    db::QueryOption model_query;
    model_query.filter = json::object{{"id", param.table_id}};
    model_query.project = json::object{{"permission", 1}, {"function", 1}};
    std::vector<json::object> models = models_->Query(c, param.project_id, std::move(model_query));
    // An unknown model gives an empty answer, not an error, and its records are not read.
    if (models.empty()) return {};
    // The scope (which passes administrators) reads the option as given, whatever text
    // came beside it.
    const ViewScopeInput scope{param.project_id, param.user_id, root_, models.front(),
                                      json::Marshal(q.ToJson())};
    if (!NarrowToView(*permissions_, *db_, c, scope, q)) return {};
  }
  // Adds the id only to an existing projection; set on an empty one, it would cut the records down
  // to their ids.
  if (!q.project.empty()) q.project["id"] = 1;
  Records out;
  out.records = stored_->Query(c, param.project_id, param.table_id, std::move(q));
  // Counts the records returned under the option, not a separate total of matches.
  out.total = static_cast<int64_t>(out.records.size());
  return out;
}

Records RecordsAsUser::QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                        db::QueryOption option) const {
  // There is no exception for the root user here, unlike in Query.
  if (permissions_ == nullptr) throw errors::NewResponse(501, 501, nullptr, "%s", "按用户权限查询模型尚未实现");
  return permissions_->QueryTableSchema(c, project, user_id, option);
}

}  // namespace permission::logic
