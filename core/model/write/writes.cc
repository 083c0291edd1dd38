// The writes behind the face, each after the check of who may change, re-identify or
// delete a model: the root user, an administrator, the model's creator, or the service.
#include "core/model/write/writes.h"

#include <utility>

#include "core/model/logic_impl.h"
#include "core/model/read/model_reads.h"
#include "core/model/store/store.h"
#include "core/model/write/logic_write.h"
#include "lib/db/query_option.h"
#include "lib/errors/response_error.h"

namespace model::logic {

Writes::Writes(const Settings& settings, const Deps& deps, const ModelReads& reads)
    : settings_(settings), deps_(deps), reads_(reads) {}

json::object Writes::Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                            json::object doc) {
  return create_flow::Create(deps_, c, project, caller, std::move(doc));
}

void Writes::Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                    json::object doc) {
  CheckWriter(c, project, caller, id);
  update_flow::Update(settings_, deps_, c, project, caller, id, std::move(doc));
}

void Writes::Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                     json::object doc) {
  CheckWriter(c, project, caller, id);
  replace_flow::Replace(settings_, deps_, c, project, caller, id, std::move(doc));
}

void Writes::CheckWriter(const ctx::Context& c, const std::string& project, const Caller& caller,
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
  if (deps_.roles && reads_.IsRootOrAdmin(c, project, caller.user_id)) return;
  throw errors::ErrNoPerm;
}

}  // namespace model::logic
