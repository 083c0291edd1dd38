// The replace of one record: the document becomes the record, and the properties it
// leaves out are written as null; an id no record holds stores a new one.
#include "core/record/errors.h"
#include "core/record/reads.h"
#include "core/record/write/logic_impl.h"
#include "core/permission/logic.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/time_text.h"

namespace record::write::logic {

void TableData::Replace(const ctx::Context& c, InputParam& in) const {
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
      CheckedModel(c, in.project, in.table_id, {"schema", "function", "dataSource", "permission", "creator"})
          .value_or(json::object());
  if (ByDataSource(c, in.project, model, "replace", in.doc)) return;
  // A stored record needs the edit scope; a new one the add permission, as a create.
  // The stored record, read once: whether it is there, and what the change is told against.
  const std::optional<json::object> stored = deps_.reads->Get(c, in.project, in.table_id, in.id, model);
  if (stored) {
    CheckEditScope(c, in, model);
  } else {
    const json::object may = deps_.permissions->CheckAdd(c, in.project, in.user_id, model);
    if (const json::value* add = may.if_contains("addPermission"); add && add->is_bool() && !add->get_bool()) {
      throw errors::New400Response(codes::kAddRefused, "当前用户不能进行添加操作");
    }
  }

  const json::object log_copy = util::loose::DeepCopy(in.doc).as_object();
  checkTablePropertyDefault(c, in.project, model, in.doc, in.id);
  const bool is_device = ModelKind(model) == "device";
  if (is_device && !in.archive) {
    const json::value* name = in.doc.if_contains("name");
    if (!name || !name->is_string()) throw errors::New400Response(errors::codes::kBlankName, "");
    deps_.reads->CheckName(c, in.project, in.table_id, in.id, std::string(name->get_string()));
    if (RecordPointTimes(in.doc)) Publish(c, {"cronTask", in.project, "all"}, "");
  }
  const json::object old = stored.value_or(json::object());

  StampModification(in.doc, in.user_id, deps_.clock);

  const store::TypedRow row = GetExtStruct(in.project, model, in.doc);
  const ParentLinks parents = GetParentRecord(in.id, in.doc, model);
  std::string metric_message;
  metric_message = errors::WithCode(codes::kChangeTextFailed, [&] { return TableFieldData(model, in.id, in.doc); });
  if (const json::object* props = Properties(model)) {
    for (const auto& [key, def] : *props) {
      if (!def.is_null() && !in.doc.contains(key)) items[key] = nullptr;  // left out: written as null
    }
  }
  const ChangeLog change{"表记录修改", "edit", &log_copy, &old};
  // In process the entry rides the record's transaction: one commit for both.
  JoinedLog joined = in.request_type != "service" ? JoinExtLog(c, in, in.id, change) : JoinedLog();
  store::WriteInput write{in.project, in.table_id, in.id, in.user_id, &in.doc};
  write.joined = joined.joined();
  AfterCommit after = Committed(c, in, in.id);
  write.ordered = after.ordered();
  try {
    deps_.store->ReplaceWrap(c, row, write, parents.links, model, items, is_device, parents.has_change);
  } catch (...) {
    AnswerUniqueLoss(model, *row.layout, {&in.doc});
    throw;
  }
  // The metric store hears of the values once they are stored.
  if (!metric_message.empty()) Publish(after.context(), {"data", in.project, in.table_id, in.id}, metric_message);
  // The cached copy goes once the change is stored (one drop: a read before the commit
  // would cache the stored record again anyway).
  ForgetCached(c, in, in.id);
  if (!in.archive) DepartmentLinksOnUpdate(c, in, model, log_copy, old, /*whole=*/true);
  if (in.request_type != "service") writeExtLog(after.context(), in, in.id, change, joined);
  StartFlows(after.context(), in, in.id, model, log_copy, old, "工作表记录修改", "");
  AnnounceChange(after.context(), in, model, in.doc, old);
}

void TableData::ReplaceByDB(const ctx::Context& c, const std::string& project, const std::string& table,
                            const std::string& id, const json::object& doc) const {
  CheckStorageTable(c, project, table);
  try {
    deps_.store->ReplaceByID(c, project, table, id, doc);
  } catch (const std::exception& e) {
    logger::Warnf("数据库替换项目 %s 表 %s 记录(%s)失败:%s", project, table, id, e.what());
    throw;
  }
}

}  // namespace record::write::logic
