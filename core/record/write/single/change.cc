// The id change of a record: the record, its links both ways, the caller's focus row and
// its per-asset row move to the new id in one transaction.
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/write/pieces.h"
#include "core/record/write/single/single.h"
#include "lib/errors/response_error.h"

namespace record::write::logic {

void ChangeID(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
              const std::string& id, const std::string& user_id, const json::object& doc) {
  const json::value* next = doc.if_contains("id");
  if (!next || next->is_null() || (next->is_string() && next->get_string().empty())) {
    throw errors::NewResponseWithField(400, "id", codes::kNoNewID, json::object(), "传入的新记录编号不存在或为空");
  }
  if (!next->is_string()) {
    throw errors::NewResponseWithField(400, "id", codes::kNewIDNotText, json::object(), "传入的新设备编号不是字符串");
  }
  const json::object model =
      p.models.CheckedModel(c, project, table, {"schema", "function", "permission"}).value_or(json::object());
  InputParam in = ModelScope(project, table, user_id);
  in.id = id;
  p.scope.CheckEditScope(c, in, model);
  p.deps.store->batches().ChangeID(c, project, table, id, std::string(next->get_string()), user_id);
  p.commits.ForgetCached(c, in, id);  // the cache holds no record under the old id any more
}

}  // namespace record::write::logic
