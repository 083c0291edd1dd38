// Who may change, re-identify or delete a model: the root user, an administrator, the
// model's creator, or the service itself.
#include "core/model/logic.h"
#include "core/model/store.h"
#include "lib/errors/response_error.h"

namespace model::logic {

void TableSchema::CheckWriter(const ctx::Context& c, const std::string& project, const Caller& caller,
                              const std::string& id) const {
  if (caller.request_type == "service" || IsRootOrAdmin(c, project, caller.user_id)) return;
  const entity::Row row = deps_.store->Get(c, project, id);
  if (row.Text("id").empty()) throw errors::ErrNotFound;
  if (!caller.user_id.empty() && row.Text("creator") == caller.user_id) return;
  throw errors::ErrNoPerm;
}

}  // namespace model::logic
