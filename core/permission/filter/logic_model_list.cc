// The model list as a user may see it: the models the user created and the existing models
// its login context grants; administrators and the root user see every model.
#include <string>
#include <vector>

#include "core/role/logic.h"
#include "core/permission/logic.h"
#include "lib/entity/to_string.h"
#include "lib/errors/response_error.h"
#include "lib/util/filter_rewrite.h"

namespace permission::logic {

namespace model_list_detail {

// The login context could not be read for the model list.
constexpr int64_t kCodeModelListContext = 120080001;

void AddIDsOnce(std::vector<std::string>& ids, const std::vector<json::object>& models) {
  for (const auto& m : models) {
    const json::value* id = m.if_contains("id");
    if (!id) continue;
    std::string text = entity::ToString(*id);
    bool known = false;
    for (const auto& x : ids) known = known || x == text;
    if (!known) ids.push_back(std::move(text));
  }
}

}  // namespace model_list_detail

using namespace model_list_detail;

bool TableData::filterPermission(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                 db::QueryOption& query) const {
  if (IsRoot(user_id) || role::logic::AdminRoleCheck(c, *deps_.db, project, user_id)) return false;
  json::object login;
  try {
    login = GetCurrentUserInfo(c, project, user_id);
  } catch (...) {
    throw errors::Wrap400Err(std::current_exception(), kCodeModelListContext);
  }
  std::vector<std::string> ids;
  db::QueryOption created;
  created.filter = json::object{{"creator", user_id}};
  created.project = json::object{{"id", 1}};
  AddIDsOnce(ids, deps_.models->Query(c, project, created));
  json::array granted;
  if (const json::value* p = login.if_contains("tableFilterPermission"); p && p->is_array()) {
    for (const auto& v : p->get_array()) granted.emplace_back(entity::ToString(v));
  }
  if (!granted.empty()) {
    db::QueryOption existing;
    existing.filter = json::object{{"id", std::move(granted)}};
    existing.project = json::object{{"id", 1}};
    AddIDsOnce(ids, deps_.models->Query(c, project, existing));
  }
  if (ids.empty()) return true;
  util::query::RelateFieldQueryToIDQuery(query.filter, "and", "$in", ids);
  return false;
}

}  // namespace permission::logic
