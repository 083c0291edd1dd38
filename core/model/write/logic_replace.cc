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
#include "core/model/write/logic_write.h"
#include "core/model/store/store.h"
#include "lib/errors/steps.h"
#include "lib/cache/table_cache.h"

namespace model::logic {

namespace replace_flow {

using write_flow::ObjectAt;
using write_flow::MigrateRecordTables;
using write_flow::HasEntries;
using write_flow::TextAt;
using write_flow::CatalogID;
using write_flow::DecodeDefinition;
using write_flow::Languages;
using write_flow::MergeBuiltIn;
using write_flow::NormalizeFields;
using write_flow::CheckLayouts;
using write_flow::RethrowWithField;
using write_flow::StoredModel;
using write_flow::ReadStored;
using write_flow::CheckDataPoints;
using write_flow::SyncDisplayProperties;
using write_flow::FinishChange;
using write_flow::WrittenChange;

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

void Replace(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project, const Caller& caller,
                          const std::string& id, json::object doc) {
  DecodeDefinition(doc);
  const json::object* sent_schema = ObjectAt(doc, "schema");
  const json::object sent_schema_copy = sent_schema ? *sent_schema : json::object();
  addFormatedList(doc);
  const StoredModel stored = ReadStored(deps, c, project, id, true);

  const std::string title = TextAt(doc, "title");
  if (!title.empty()) {
    try {
      deps.store->CheckTitle(c, project, id, title, CatalogID(doc));
    } catch (...) {
      RethrowWithField(std::current_exception(), "title");
    }
  }
  try {
    // A PUT of an unknown id makes a new model: its id is held to every rule of a new one.
    const bool is_new = TextAt(stored.row_doc, "id").empty();
    deps.store->CheckID(c, project, id, is_new ? "" : id);
  } catch (...) {
    RethrowWithField(std::current_exception(), "id");
  }
  if (deps.model_cache) deps.model_cache->TriggerDelete(c, project, id);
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
    const json::object* dp = ObjectAt(doc, "defaultProperties");
    json::object properties = dp ? *dp : json::object();
    SyncDisplayProperties(properties, stored.doc, doc.if_contains("device"), doc.if_contains("computed"), true);
    if (dp || !properties.empty()) doc["defaultProperties"] = std::move(properties);
  }

  store::TableSchema& store = *deps.store;
  store::TableSchema::Migrations migrations;
  errors::WithCode(model::codes::kModelTableMigration, [&] {
    store.ChangeTableStructStruct(project, definition(), &migrations, model::codes::kModelTableMigration);
  });
  if (HasEntries(doc, "defaultProperties")) {
    const json::object fields = *ObjectAt(doc, "defaultProperties");
    for (const char* group : {"schema", "draft"}) {
      const json::object* old = ObjectAt(doc, group);
      doc[group] = MergeBuiltIn(old ? *old : json::object(), fields);
    }
  }
  for (const char* group : {"schema", "draft"}) {
    if (!HasEntries(doc, group)) continue;
    json::object g = *ObjectAt(doc, group);
    NormalizeFields(g, {languages ? &*languages : nullptr, nullptr, std::string_view(group) == "schema"});
    doc[group] = std::move(g);
  }

  KeepCreation(doc, stored, caller);
  const json::object def = definition();
  json::object row_data = doc;
  row_data["id"] = id;
  layout::DynamicRow row =
      errors::WithCode(model::codes::kRowLayoutFailed, [&] { return store.GetTableStruct(project, row_data, def); });
  const auto relations = store::TableSchema::GetTableRelations(def);
  const json::value* features = doc.if_contains("function");
  const bool widen_asset_table = features && features->is_array();
  CheckLayouts(deps, def, widen_asset_table);
  store.CheckFieldKinds(project, id, stored.doc, def);
  if (store.TransactionalDDL()) MigrateRecordTables(store, project, id, def, widen_asset_table, &migrations);
  store.ReplaceWrap(c, project, id, &row, def, relations, migrations);

  const json::value computed = blocks ? json::value(blocks->second) : json::value();
  FinishChange(settings, deps, c, project, caller, id, stored,
               WrittenChange{def, sent_schema_copy, time_windows ? &computed : nullptr, widen_asset_table, title});
}


}  // namespace replace_flow

void TableSchema::Replace(const ctx::Context& c, const std::string& project, const Caller& caller,
                          const std::string& id, json::object doc) {
  CheckWriter(c, project, caller, id);
  replace_flow::Replace(settings_, deps_, c, project, caller, id, std::move(doc));
}

}  // namespace model::logic
