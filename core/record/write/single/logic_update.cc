// The change of one record: the edit scope, the value step, the typed update with its
// links, the caches, the log and messages, the record flows and the custom change message.
#include "core/frame/config/import_channel.h"
#include "core/record/reads.h"
#include "core/record/write/logic_impl.h"
#include "core/permission/face/view_scope.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/change_diff.h"
#include "lib/util/loose_values.h"
#include "lib/util/time_text.h"

namespace record::write::logic {

// Update and Replace gather the fields that pass this test into items, which goes to the store
// beside the typed row. Empty strings, arrays and objects don't pass: {"level": 0, "on": false,
// "note": ""} yields level and on, but not note.
bool IsZeroValue(const json::value& v) {
  if (v.is_null()) return true;
  if (v.is_bool()) return !v.get_bool();
  if (v.is_number()) return v.to_number<double>() == 0;
  return false;
}

namespace logic_update_detail {

// "id" of a document, or the text itself.
std::optional<json::value> RelatedID(const json::value& v) {
  // A text comes back as a JSON value, so that "u1" and the id inside {"id": "u1"} can be compared
  // directly. An object without an id gives nothing.
  if (v.is_string()) return v;
  if (v.is_object()) {
    if (const json::value* id = v.get_object().if_contains("id")) return *id;
  }
  return std::nullopt;
}

// Cuts each entry down to its id, so a related record that was merely renamed doesn't count as a
// change: [{"id": "a", "name": "x"}] and [{"id": "a", "name": "y"}] both become [{"id": "a"}].
// Order is kept, so the same ids in another order do differ.
json::array IDDocuments(const json::array& list) {
  json::array out;
  for (const auto& e : list) {
    if (e.is_object() && e.get_object().contains("id")) out.push_back(json::object{{"id", e.get_object().at("id")}});
  }
  return out;
}

bool RelationChanged(const json::value& old, const json::value& now) {
  if (old.is_array() && now.is_array()) return IDDocuments(old.get_array()) != IDDocuments(now.get_array());
  // Either side may be the bare id or the expanded document: stored {"id": "u1", "name": "A"}
  // against a sent "u1" is no change.
  if ((old.is_string() || old.is_object()) && (now.is_string() || now.is_object())) {
    auto a = RelatedID(old);
    auto b = RelatedID(now);
    return a && b && *a != *b;
  }
  return false;
}

// A field the stored record lacks counts as changed only when something other than null is sent
// for it.
bool ValueChanged(const json::value* old, const json::value& now) {
  if (!old) return !now.is_null();
  // Numbers are compared as doubles, so a stored 5 and a sent 5.0 are equal even though their JSON
  // kinds differ.
  if (old->is_number() && now.is_number()) return old->to_number<double>() != now.to_number<double>();
  return *old != now;
}

// The relation's target: "relateTo", else the "id" of "relate".
std::string RelatedModel(const json::object& def) {
  std::string to = TextIn(def, "relateTo");
  if (to.empty()) {
    if (const json::value* relate = def.if_contains("relate"); relate && relate->is_object()) {
      to = TextIn(relate->get_object(), "id");
    }
  }
  return to;
}

// Device settings are the per-asset records' to write: the document goes whole, as sent,
// with its model and asset, to their queue. Refused while no consumer reads it.
void HandOffDeviceSettings(const InputParam& in, json::object doc) {
  // The document was taken by value, so these two keys go onto the queued copy and replace any the
  // sender gave under the same names.
  doc["tableInfo"] = in.table_id;
  doc["tableData"] = in.id;
  json::object item{{"tableDataID", in.id}, {"tableId", in.table_id}, {"projectID", in.project}, {"data", std::move(doc)}};
  if (!frame::config::ImportTableRecordChannel().Push(std::move(item))) {
    throw errors::NewResponse(501, 501, json::object(), "设备配置的修改暂不支持");
  }
}

}  // namespace logic_update_detail

using namespace logic_update_detail;

// Throws ErrNoPerm unless the user is root or an admin, or the record lies within the user's edit
// scope. The query starts from this one id, NarrowToEdit puts the scope into option, and the store
// then tests the record against that filter. An empty table means in.table_id.
void TableData::CheckEditScope(const ctx::Context& c, const InputParam& in, const json::object& model,
                               const std::string& table) const {
  if (IsRootOrAdmin(c, in.project, in.user_id)) return;
  permission::logic::ViewScopeInput scope{in.project, in.user_id, deps_.root_user, model,
                                          json::Marshal(json::object{{"filter", {{"id", in.id}}}})};
  db::QueryOption option;
  // The order matters: Matches reads option.filter, which NarrowToEdit has to fill first.
  if (!permission::logic::NarrowToEdit(*deps_.permissions, deps_.store->db(), c, scope, option) ||
      !deps_.store->Matches(c, in.project, table.empty() ? in.table_id : table, in.id, option.filter)) {
    throw errors::ErrNoPerm;
  }
}

// Here option is both input and result: its filter is what gets narrowed. For root or an admin it
// stays as it came. A refusal is returned as false, not thrown as in CheckEditScope, so the caller
// must check it.
bool TableData::NarrowBatch(const ctx::Context& c, const std::string& project, const std::string& user_id,
                            const json::object& model, db::QueryOption& option) const {
  if (IsRootOrAdmin(c, project, user_id)) return true;
  permission::logic::ViewScopeInput scope{project, user_id, deps_.root_user, model,
                                          json::Marshal(option.ToJson())};
  return permission::logic::NarrowToEdit(*deps_.permissions, deps_.store->db(), c, scope, option);
}

void TableData::Update(const ctx::Context& c, InputParam& in) const {
  json::object items;
  bool device_settings = false;
  // Collected before the id, the modification stamp and the value step touch the document, so
  // items holds only zero values the sender gave.
  for (const auto& [k, v] : in.doc) {
    if (IsZeroValue(v)) items[k] = v;
    if (std::string_view(k).starts_with("device.settings.")) device_settings = true;
  }
  // Copied before createTime, creator and id are rewritten below, because the queue gets the
  // document as sent. Without device settings the copy is skipped.
  const json::object as_sent = device_settings ? in.doc : json::object();
  if (json::value* created = in.doc.if_contains("createTime"); created && created->is_string()) {
    const std::string text(created->get_string());
    *created = util::timex::FormatRFC3339(
        *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local()));
  }
  // An absent creator stays absent, unlike in a create or replace, so changing a record doesn't
  // make the editor its creator.
  if (json::value* creator = in.doc.if_contains("creator"); creator && creator->is_object()) {
    if (const json::value* id = creator->get_object().if_contains("id")) *creator = json::value(*id);
  }
  // The id of the request wins over one in the document.
  in.doc["id"] = in.id;

  const json::object model =
      CheckedModel(c, in.project, in.table_id, {"schema", "function", "dataSource", "permission"})
          .value_or(json::object());

  // When the data source answers, its answer is dropped and nothing below runs: no store write,
  // log entry or flow.
  if (ByDataSource(c, in.project, model, "update", in.doc)) return;
  CheckEditScope(c, in, model);
  // One "device.settings." key sends the whole document to the queue, its other fields included.
  // This stands after the scope check, so a queued change needs the edit scope too.
  if (device_settings) return HandOffDeviceSettings(in, as_sent);

  // Taken before the value step and the modification stamp: the log, department links and flows
  // work from this copy, while the typed row, metric text and change message use in.doc as it
  // stands afterwards.
  const json::object log_copy = util::loose::DeepCopy(in.doc).as_object();
  checkTablePropertyDefault(c, in.project, model, in.doc, in.id);
  const bool is_device = ModelKind(model) == "device";
  if (is_device && !in.archive) {
    // The name is checked only when sent, since an update may leave it out; a replace demands it.
    if (const json::value* name = in.doc.if_contains("name"); name && name->is_string()) {
      deps_.reads->CheckName(c, in.project, in.table_id, in.id, std::string(name->get_string()));
    }
    if (RecordPointTimes(in.doc)) Publish(c, {"cronTask", in.project, "all"}, "");
  }
  // Must be read before the write, which would overwrite the values the change is told against. A
  // record that isn't found counts as empty.
  const json::object old = deps_.reads->Get(c, in.project, in.table_id, in.id, model).value_or(json::object());

  // A modifyTime sent with the update is kept, whereas Replace erases it first.
  StampModification(in.doc, in.user_id, deps_.clock);

  const store::TypedRow row = GetExtStruct(in.project, model, in.doc);
  const ParentLinks parents = GetParentRecord(in.id, in.doc, model);
  // Built from the same document as the row but published only after the write has succeeded; an
  // empty text publishes nothing.
  std::string metric_message;
  metric_message = errors::WithCode(120210004, [&] { return TableFieldData(model, in.id, in.doc); });
  // Holds the addresses of log_copy and old, so both must stay alive and unchanged until the log
  // is written.
  const ChangeLog change{"表记录修改", "edit", &log_copy, &old};
  // In process the entry rides the record's transaction: one commit for both.
  JoinedLog joined = in.request_type != "service" ? JoinExtLog(c, in, in.id, change) : JoinedLog();
  store::WriteInput write{in.project, in.table_id, in.id, in.user_id, &in.doc};
  write.joined = joined.joined();
  // Made before the write because the write carries its ordered() part; its context() then serves
  // the messages, log and flows that follow.
  AfterCommit after = Committed(c, in, in.id);
  write.ordered = after.ordered();
  try {
    deps_.store->UpdateWrap(c, row, write, parents.links, model, items, is_device, parents.has_change);
  } catch (...) {
    // Gets the first chance to answer a lost unique value. If it returns, the store's own error
    // goes on, and no message, cache drop, log or flow follows.
    AnswerUniqueLoss(model, *row.layout, {&in.doc});
    throw;
  }
  if (!metric_message.empty()) Publish(after.context(), {"data", in.project, in.table_id, in.id}, metric_message);
  // The cached copy goes once the change is stored (one drop: a read before the commit
  // would cache the stored record again anyway).
  ForgetCached(c, in, in.id);
  // Leaves out the whole flag that Replace sets, as this document may hold only some of the
  // fields.
  if (!in.archive) DepartmentLinksOnUpdate(c, in, model, log_copy, old);

  // A "service" request starts no flows here, though a replace does start them; the change message
  // below goes out either way.
  if (in.request_type != "service") {
    writeExtLog(after.context(), in, in.id, change, joined);
    StartFlows(after.context(), in, in.id, model, log_copy, old, "工作表记录修改", "");
  }
  AnnounceChange(after.context(), in, model, in.doc, old);
}

void TableData::AnnounceChange(const ctx::Context& c, const InputParam& in, const json::object& model,
                               const json::object& doc, const json::object& old) const {
  if (!RecordChanged(model, doc, old)) return;
  // Carries no field values: the publish path names the record, and custom.isCustom is the only
  // mark set.
  json::object message{{"tableId", ""},      {"tableDataId", nullptr}, {"fields", json::object()},
                       {"time", 0},          {"inputMap", nullptr},    {"custom", {{"isCustom", true}}},
                       {"mapping", nullptr}, {"source", ""},           {"onlineType", ""},
                       {"fieldTypes", nullptr}};
  Publish(c, {"data", in.project, in.table_id, in.id}, json::Marshal(message));
}

// Whether a field of the model changed: relation fields by the ids they name, others by
// value; fields whose description is kept under another key count when their new value
// differs from the stored one.
bool TableData::RecordChanged(const json::object& model, const json::object& doc, const json::object& old) const {
  const json::object* props = Properties(model);
  if (!props) return false;
  const std::map<std::string, json::object> columns = getTableSchemaColsNameMap(model);
  json::object custom_new;
  json::object custom_old;
  for (const auto& [key, def] : *props) {
    const json::value* now = doc.if_contains(key);
    // A field left out of the document is not a change, whatever is stored.
    if (!now) continue;
    const json::value* was = old.if_contains(key);
    auto described = columns.find(std::string(key));
    // The map is keyed by the "key" attribute, so property "temp" with key "t1" is not found under
    // "temp". Such fields are gathered and compared together after the loop, unless a described
    // field has already settled the answer.
    if (described == columns.end()) {
      custom_new[key] = *now;
      custom_old[key] = was ? *was : json::value(nullptr);
      continue;
    }
    const bool relation =
        !TextIn(described->second, "relateTo").empty() || !TextIn(described->second, "relateField").empty();
    if (relation ? (was && RelationChanged(*was, *now)) : ValueChanged(was, *now)) return true;
  }
  try {
    return !util::change::GenerateTotalMatchOldDataMap(custom_old, custom_new).empty();
  } catch (const std::exception&) {
    // The record is already stored when this runs, so a failed comparison counts as no change
    // instead of failing the update.
    return false;
  }
}

// One description per property, under its "key" attribute or, without one, its name.
std::map<std::string, json::object> TableData::getTableSchemaColsNameMap(const json::object& model) {
  std::map<std::string, json::object> out;
  const json::object* props = Properties(model);
  if (!props) return out;
  for (const auto& [name, def] : *props) {
    if (!def.is_object()) continue;
    const json::object& d = def.get_object();
    std::string key = TextIn(d, "key");
    if (key.empty()) key = std::string(name);
    // If two properties share a key, the later one replaces the earlier.
    out[key] = json::object{{"name", name},
                            {"title", d.contains("title") ? d.at("title") : json::value("")},
                            {"type", d.contains("type") ? d.at("type") : json::value("")},
                            {"relateTo", RelatedModel(d)},
                            {"relateField", TextIn(d, "relateField")},
                            {"fieldType", TextIn(d, "fieldType")},
                            {"format", TextIn(d, "format")}};
  }
  return out;
}

util::timeword::ColumnFormats TableData::ColumnFormats(const std::map<std::string, json::object>& columns) {
  util::timeword::ColumnFormats out;
  for (const auto& [key, column] : columns) out[key] = TextIn(column, "format");
  return out;
}

}  // namespace record::write::logic
