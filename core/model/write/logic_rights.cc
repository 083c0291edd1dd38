// Who may change, re-identify or delete a model: the root user, an administrator, the
// model's creator, or the service itself.
#include "core/model/logic_impl.h"
#include "core/model/store/store.h"
#include "lib/db/query_option.h"
#include "lib/errors/response_error.h"

namespace model::logic {

void TableSchema::CheckWriter(const ctx::Context& c, const std::string& project, const Caller& caller,
                              const std::string& id) const {
  if (caller.request_type == "service") return;
  if (!settings_.root_user.empty() && caller.user_id == settings_.root_user) return;
  // Counted, so that a project without models reads as none. No model yet: a PUT creates
  // it, the other writes answer their own not-found.
  db::QueryOption by_id;
  by_id.filter = json::object{{"id", id}};
  if (deps_.store->Count(c, project, by_id) == 0) return;
  db::QueryOption own = by_id;
  own.filter["creator"] = caller.user_id;
  if (!caller.user_id.empty() && deps_.store->Count(c, project, own) > 0) return;
  // Without the roles (a logic built alone) only the root user and the creator write.
  if (deps_.roles && IsRootOrAdmin(c, project, caller.user_id)) return;
  throw errors::ErrNoPerm;
}

}  // namespace model::logic
