// Whether the caller may add records to a model: the same decision the creates take.
#include "core/permission/logic.h"
#include "core/record/errors.h"
#include "core/record/write/pieces.h"
#include "core/record/write/single/single.h"
#include "lib/errors/response_error.h"

namespace record::write::logic {

json::object CheckAdd(const Pieces& p, const ctx::Context& c, const std::string& project, const std::string& table,
                      const std::string& user_id) {
  if (p.scope.IsRootOrAdmin(c, project, user_id)) return {{"addPermission", true}};
  const std::optional<json::object> model = p.models.Model(c, project, table, {"schema", "permission", "creator"});
  if (!model) throw errors::New400Response(codes::kNoModelDefinition, "未查询到对应的表定义");
  return p.deps.permissions->CheckAdd(c, project, user_id, *model);
}

}  // namespace record::write::logic
