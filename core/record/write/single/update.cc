// The change of one record: the edit scope, the value step, the typed update with its
// links, the caches, the log and messages, the record flows and the custom change message.
#include "core/frame/config/import_channel.h"
#include "core/record/reads.h"
#include "core/record/write/commit/tail.h"
#include "core/record/write/models/features.h"
#include "core/record/write/pieces.h"
#include "core/record/write/row/documents.h"
#include "core/record/write/single/single.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/loose_values.h"
#include "lib/util/time_text.h"
#include "core/record/write/log/joined_log.h"
#include "core/record/write/row/parents.h"

namespace record::write::logic {

namespace {

// Device settings are the per-asset records' to write: the document goes whole, as sent,
// with its model and asset, to their queue. Refused while no consumer reads it.
void HandOffDeviceSettings(const InputParam& in, json::object doc) {
  doc["tableInfo"] = in.table_id;
  doc["tableData"] = in.id;
  json::object item{
      {"tableDataID", in.id}, {"tableId", in.table_id}, {"projectID", in.project}, {"data", std::move(doc)}};
  if (!frame::config::ImportTableRecordChannel().Push(std::move(item))) {
    throw errors::NewResponse(501, 501, json::object(), "设备配置的修改暂不支持");
  }
}

}  // namespace
void Update(const Pieces& p, const ctx::Context& c, InputParam& in) {
  json::object items;
  bool device_settings = false;
  for (const auto& [k, v] : in.doc) {
    if (IsZeroValue(v)) items[k] = v;
    if (std::string_view(k).starts_with("device.settings.")) device_settings = true;
  }
  const json::object as_sent = device_settings ? in.doc : json::object();
  if (json::value* created = in.doc.if_contains("createTime"); created && created->is_string()) {
    const std::string text(created->get_string());
    *created = util::timex::FormatRFC3339(
        *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local()));
  }
  if (json::value* creator = in.doc.if_contains("creator"); creator && creator->is_object()) {
    if (const json::value* id = creator->get_object().if_contains("id")) *creator = json::value(*id);
  }
  in.doc["id"] = in.id;

  const json::object model =
      p.models.CheckedModel(c, in.project, in.table_id, {"schema", "function", "dataSource", "permission"})
          .value_or(json::object());

  if (p.models.ByDataSource(c, in.project, model, "update", in.doc)) return;
  p.scope.CheckEditScope(c, in, model);
  if (device_settings) return HandOffDeviceSettings(in, as_sent);

  const json::object log_copy = util::loose::DeepCopy(in.doc).as_object();
  p.values.checkTablePropertyDefault(c, in.project, model, in.doc, in.id);
  const bool is_device = ModelKind(model) == "device";
  if (is_device && !in.archive) {
    if (const json::value* name = in.doc.if_contains("name"); name && name->is_string()) {
      p.deps.reads->CheckName(c, in.project, in.table_id, in.id, std::string(name->get_string()));
    }
    if (RecordPointTimes(in.doc)) p.commits.Publish(c, {"cronTask", in.project, "all"}, "");
  }
  const json::object old = p.deps.reads->Get(c, in.project, in.table_id, in.id, model).value_or(json::object());

  StampModification(in.doc, in.user_id, p.deps.clock);

  const ChangeLog change{"表记录修改", "edit", &log_copy, &old};
  Tail tail(change, "工作表记录修改");
  tail.write = [&](const store::TypedRow& row, const store::WriteInput& write, const ParentLinks& parents) {
    p.deps.store->UpdateWrap(c, row, write, parents.links, model, items, is_device, parents.has_change);
  };
  tail.flows_for_service = false;  // a call between services starts no flow on update
  CommitRecord(p, c, in, in.id, model, tail);
}

}  // namespace record::write::logic
