// Model replace by a whole definition: nothing but its creator and creation time is taken
// from the stored model, which otherwise only serves as the old side of the comparisons (display properties, column drops, time
// windows, relate messages, role entries, the change log). As for an update, the layouts
// are checked before the row write and the column drops wait for its commit.
#include <exception>
#include <optional>
#include <utility>

#include "core/model/errors.h"
#include "core/model/store/layout.h"
#include "core/model/logic_impl.h"
#include "core/model/events/logic_events.h"
#include "core/model/write/change.h"
#include "core/model/write/logic_write.h"
#include "core/model/store/store.h"
#include "lib/errors/steps.h"
#include "lib/cache/table_cache.h"

namespace model::logic {

namespace replace_flow {

// The steps every model write shares (logic_write.h, change.h).
using namespace write_flow;

// The device and computed blocks a device model is checked with: the document's own,
// completed with empty data-point lists and network settings.
json::object DeviceBlock(const json::object& doc) {
  const json::object* sent = ObjectAt(doc, "device");
  json::object device = sent ? *sent : json::object{{"tags", json::array()}};
  if (!device.contains("settings")) device["settings"] = json::object{{"network", json::object()}};
  return device;
}

json::object ComputedBlock(const json::object& doc) {
  const json::object* sent = ObjectAt(doc, "computed");
  json::object computed = sent ? *sent : json::object();
  if (!computed.contains("tags")) computed["tags"] = json::array();
  return computed;
}

// Who created the model and when are not the body's to carry: a body without them keeps
// the stored ones (a model new under this id is the caller's).
void KeepCreation(json::object& doc, const StoredModel& stored, const Caller& caller) {
  const auto lacks = [&](std::string_view key) {
    const json::value* v = doc.if_contains(key);
    return !v || v->is_null() || (v->is_string() && v->get_string().empty());
  };
  if (TextAt(stored.row_doc, "id").empty()) {
    if (lacks("creator")) doc["creator"] = caller.user_id;
    return;
  }
  if (lacks("creator") && !stored.creator_id.empty()) doc["creator"] = stored.creator_id;
  if (const json::value* created = stored.row_doc.if_contains("createTime"); created && lacks("createTime")) {
    if (created->is_string() && !created->get_string().empty()) doc["createTime"] = *created;
  }
}

void Replace(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project,
             const Caller& caller, const std::string& id, json::object doc) {
  DecodeDefinition(doc);
  const json::object* sent_schema = ObjectAt(doc, "schema");
  const json::object sent_schema_copy = sent_schema ? *sent_schema : json::object();
  addFormatedList(doc);
  const StoredModel stored = ReadStored(deps, c, project, id, true);

  const std::string title = TextAt(doc, "title");
  // A PUT of an unknown id makes a new model: its id is held to every rule of a new one.
  const bool is_new = TextAt(stored.row_doc, "id").empty();
  CheckIdentity(deps, c, project, id, title, CatalogID(doc), is_new ? "" : id);
  const auto languages = Languages(doc.if_contains("languageType"));

  // The definition is the document with the model id and the checked data-point blocks.
  std::optional<std::pair<json::object, json::object>> blocks;
  const auto definition = [&] {
    json::object d = doc;
    d["id"] = id;
    if (blocks) {
      d["device"] = blocks->first;
      d["computed"] = blocks->second;
    }
    return d;
  };
  bool time_windows = false;
  if (layout::HasFeature(doc, "device")) {
    blocks.emplace(DeviceBlock(doc), ComputedBlock(doc));
    time_windows = CheckDataPoints(deps, c, project, id, blocks->first, blocks->second);
    if (time_windows) {
      doc["device"] = blocks->first;
      doc["computed"] = blocks->second;
    }
    SyncDisplayPropertiesOf(doc, stored.doc, doc, true);
  }

  store::TableSchema& store = *deps.store;
  store::TableSchema::Migrations migrations;
  errors::WithCode(model::codes::kModelTableMigration, [&] {
    store.layouts().ChangeTableStructStruct(project, definition(), &migrations, model::codes::kModelTableMigration);
  });
  if (HasEntries(doc, "defaultProperties")) {
    const json::object fields = *ObjectAt(doc, "defaultProperties");
    for (const char* group : {"schema", "draft"}) {
      const json::object* old = ObjectAt(doc, group);
      doc[group] = MergeBuiltIn(old ? *old : json::object(), fields);
    }
  }
  NormalizeGroups(doc, languages ? &*languages : nullptr, nullptr);

  KeepCreation(doc, stored, caller);
  const json::object def = definition();
  const json::value* features = doc.if_contains("function");
  const bool widen_asset_table = features && features->is_array();
  const json::value computed = blocks ? json::value(blocks->second) : json::value();
  WriteChange(settings, deps, c, project, caller, id, stored, RowWrite{doc}, std::move(migrations),
              WrittenChange{def, sent_schema_copy, time_windows ? &computed : nullptr, widen_asset_table, title});
}

}  // namespace replace_flow

}  // namespace model::logic
