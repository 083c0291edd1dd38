/*
 * Decides whether a user may change records by turning edit permissions into a query filter. Root
 * and administrators pass before any filter is built. For others, NarrowToEdit adds the user's
 * scope to a query option, which is then either matched against one record or handed back for a
 * batch. The storage table check is separate and looks at no user.
 */
#include "core/record/write/scope/edit_scope.h"

#include "core/permission/face/view_scope.h"
#include "core/record/reads.h"
#include "core/record/write/models/features.h"
#include "core/record/write/store.h"
#include "core/role/reads.h"
#include "core/user/face/acting_users.h"
#include "lib/errors/response_error.h"

namespace record::write::logic {

bool EditScope::IsRootOrAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  // The emptiness test keeps an empty user_id from passing as root when no root user is set.
  if (!deps_.root_user.empty() && user_id == deps_.root_user) return true;
  if (deps_.acting) return deps_.acting->Get(c, project, user_id)->admin;
  if (deps_.admins) return deps_.admins->IsAdmin(c, project, user_id);
  return role::store::AdminRoleCheck(c, deps_.store->db(), project, user_id);
}

// The scope starts from a filter on the record's id, and the record must then match the narrowed
// filter in the table that holds it. Having no scope and not matching give the same ErrNoPerm.
void EditScope::CheckEditScope(const ctx::Context& c, const InputParam& in, const json::object& model,
                               const std::string& table) const {
  if (IsRootOrAdmin(c, in.project, in.user_id)) return;
  permission::logic::ViewScopeInput scope{in.project, in.user_id, deps_.root_user, model,
                                          json::Marshal(json::object{{"filter", {{"id", in.id}}}})};
  db::QueryOption option;
  if (!permission::logic::NarrowToEdit(*deps_.permissions, deps_.store->db(), c, scope, option) ||
      !deps_.store->reads().Matches(c, in.project, table.empty() ? in.table_id : table, in.id, option.filter)) {
    throw errors::ErrNoPerm;
  }
}

bool EditScope::NarrowBatch(const ctx::Context& c, const std::string& project, const std::string& user_id,
                            const json::object& model, db::QueryOption& option) const {
  if (IsRootOrAdmin(c, project, user_id)) return true;
  // Built from the caller's own option, which NarrowToEdit then narrows in place.
  permission::logic::ViewScopeInput scope{project, user_id, deps_.root_user, model, json::Marshal(option.ToJson())};
  return permission::logic::NarrowToEdit(*deps_.permissions, deps_.store->db(), c, scope, option);
}

// Only a model's record table or its archive copy: never "user", "log" or another table
// of the service.
void EditScope::CheckStorageTable(const ctx::Context& c, const std::string& project, const std::string& table) const {
  deps_.reads->CheckCollection(c, project, ModelOfTable(table));
}

}  // namespace record::write::logic
