// The replace of one record: the document becomes the record, and the properties it
// leaves out are written as null; an id no record holds stores a new one.
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/write/commit/tail.h"
#include "core/record/write/models/features.h"
#include "core/record/write/pieces.h"
#include "core/record/write/row/documents.h"
#include "core/record/write/single/single.h"
#include "core/permission/logic.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/loose_values.h"
#include "lib/util/time_text.h"
#include "core/record/write/log/joined_log.h"
#include "core/record/write/row/parents.h"

namespace record::write::logic {

void Replace(const Pieces& p, const ctx::Context& c, InputParam& in) {
  json::object items;
  for (const auto& [k, v] : in.doc) {
    if (IsZeroValue(v)) items[k] = v;
  }
  if (json::value* created = in.doc.if_contains("createTime"); created && created->is_string()) {
    const std::string text(created->get_string());
    *created = util::timex::FormatRFC3339(
        *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local()));
  }
  in.doc.erase("modifyTime");  // the time of this replace
  UserIDOf(in.doc, "creator", in.user_id);
  in.doc["id"] = in.id;

  const json::object model =
      p.models.CheckedModel(c, in.project, in.table_id, {"schema", "function", "dataSource", "permission", "creator"})
          .value_or(json::object());
  if (p.models.ByDataSource(c, in.project, model, "replace", in.doc)) return;
  // A stored record needs the edit scope; a new one the add permission, as a create.
  // The stored record, read once: whether it is there, and what the change is told against.
  const std::optional<json::object> stored = p.deps.reads->Get(c, in.project, in.table_id, in.id, model);
  if (stored) {
    p.scope.CheckEditScope(c, in, model);
  } else {
    const json::object may = p.deps.permissions->CheckAdd(c, in.project, in.user_id, model);
    if (const json::value* add = may.if_contains("addPermission"); add && add->is_bool() && !add->get_bool()) {
      throw errors::New400Response(codes::kAddRefused, "当前用户不能进行添加操作");
    }
  }

  const json::object log_copy = util::loose::DeepCopy(in.doc).as_object();
  p.values.checkTablePropertyDefault(c, in.project, model, in.doc, in.id);
  const bool is_device = ModelKind(model) == "device";
  if (is_device && !in.archive) {
    const json::value* name = in.doc.if_contains("name");
    if (!name || !name->is_string()) throw errors::New400Response(errors::codes::kBlankName, "");
    p.deps.reads->CheckName(c, in.project, in.table_id, in.id, std::string(name->get_string()));
    if (RecordPointTimes(in.doc)) p.commits.Publish(c, {"cronTask", in.project, "all"}, "");
  }
  const json::object old = stored.value_or(json::object());

  StampModification(in.doc, in.user_id, p.deps.clock);

  if (const json::object* props = Properties(model)) {
    for (const auto& [key, def] : *props) {
      if (!def.is_null() && !in.doc.contains(key)) items[key] = nullptr;  // left out: written as null
    }
  }
  const ChangeLog change{"表记录修改", "edit", &log_copy, &old};
  Tail tail(change, "工作表记录修改");
  tail.write = [&](const store::TypedRow& row, const store::WriteInput& write, const ParentLinks& parents) {
    p.deps.store->ReplaceWrap(c, row, write, parents.links, model, items, is_device, parents.has_change);
  };
  tail.whole = true;
  CommitRecord(p, c, in, in.id, model, tail);
}

}  // namespace record::write::logic
