// Model update from a partial definition: what the document lacks comes from the stored
// model; the layouts are checked before the row write, the columns of removed or retyped
// fields are dropped only once the row write committed, and the record tables are then
// brought to the new definition.
#include <exception>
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
#include "lib/util/loose_values.h"

namespace model::logic {

namespace update_flow {

// The steps every model write shares (logic_write.h, change.h).
using namespace write_flow;

// An explicit null counts as lacking: `merged` then takes the stored value, while the null itself
// still reaches the row through `cleared` in Update.
bool Lacks(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return !v || v->is_null();
}

// The built-in fields added since the stored model join `schema` and `draft`; those
// removed leave them.
void FollowBuiltInChanges(json::object& doc, json::object& merged, const json::object& stored_doc) {
  const json::object* now = ObjectAt(merged, "defaultProperties");
  // Without a built-in group there is nothing to compare, so `doc` gains no member here.
  if (!now) return;
  const json::object* before = ObjectAt(stored_doc, "defaultProperties");
  json::object added;
  std::vector<std::string> removed;
  for (const auto& [key, field] : *now) {
    // Only the keys are compared: a built-in field redefined under its old key is neither added
    // nor removed, and the groups keep the definition they have.
    if (!before || !before->contains(key)) added[key] = field;
  }
  if (before) {
    for (const auto& [key, _] : *before) {
      if (!now->contains(key)) removed.emplace_back(key);
    }
  }
  for (const char* group : {"schema", "draft"}) {
    const json::object* old = ObjectAt(merged, group);
    // A missing group starts empty. MergeBuiltIn turns an empty one into a complete field group,
    // while there is nothing to remove from it, hence the second test on `removed` below.
    json::object g = old ? *old : json::object();
    bool changed = false;
    if (!added.empty()) {
      g = MergeBuiltIn(std::move(g), added);
      changed = true;
    }
    if (!removed.empty() && !g.empty()) {
      g = RemoveBuiltIn(std::move(g), removed);
      changed = true;
    }
    if (!changed) continue;
    // Both documents take the result: `merged` is what the later steps read, `doc` is what the row
    // write stores.
    merged[group] = g;
    doc[group] = std::move(g);
  }
  doc["defaultProperties"] = *now;
}

// Global warning flags are not the model's own: they leave its device data points.
void DropGlobalWarnFlags(json::object& doc) {
  json::value* device = doc.if_contains("device");
  if (!device || !device->is_object()) return;
  json::value* tags = device->get_object().if_contains("tags");
  if (!tags || !tags->is_array()) return;
  for (auto& tag : tags->get_array()) {
    if (!tag.is_object()) continue;
    for (const char* warn : {"timeoutWarn", "sameValueWarn"}) {
      json::value* w = tag.get_object().if_contains(warn);
      if (!w || !w->is_object()) continue;
      const json::value* global = w->get_object().if_contains("isGlobal");
      // The warning is emptied, not erased, so the member stays in the data point. Only `doc` is
      // edited; `merged` was copied earlier and keeps the flags.
      if (global && !global->is_null()) *w = json::object();
    }
  }
}

// Two documents run side by side: `doc` is what the row write gets, `merged` is the same completed
// from the stored model for the checks and layouts. A step that changes a stored member has to
// change both, or the row and the tables would follow different definitions.
void Update(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project,
            const Caller& caller, const std::string& id, json::object doc) {
  DecodeDefinition(doc);
  json::object cleared;
  // Collected before later steps add members to `doc`. From {"icon": "", "permission": null} only
  // `permission` is listed.
  for (const auto& [key, value] : doc) {
    if (value.is_null()) cleared[key] = nullptr;
  }
  const json::object* sent_schema = ObjectAt(doc, "schema");
  // A copy, because NormalizeGroups later rewrites the schema in `doc` with language copies and
  // cleaned keys.
  const json::object partial_schema = sent_schema ? *sent_schema : json::object();
  // The time windows as sent, before the checks complete them.
  const json::value sent_computed = doc.contains("computed") ? doc.at("computed") : json::value();
  addFormatedList(doc);

  // An unknown id throws here, ahead of the title check and of any write.
  const StoredModel stored = ReadStored(deps, c, project, id);
  const std::string title = TextAt(doc, "title");
  json::object merged = doc;
  merged["id"] = id;
  if (!title.empty()) {
    // The stored catalog goes into `merged` only, to scope the title check; `doc` stays without
    // it, so this step does not write the catalog.
    if (Lacks(doc, "catalog") && !stored.catalog_id.empty()) {
      merged["catalog"] = json::object{{"id", stored.catalog_id}};
    }
  }
  CheckIdentity(deps, c, project, id, title, CatalogID(merged), id);

  for (const char* key : {"languageType", "schema", "draft", "function"}) {
    if (Lacks(merged, key) && stored.doc.contains(key)) merged[key] = stored.doc.at(key);
  }
  if (Lacks(merged, "defaultProperties") && stored.doc.contains("defaultProperties")) {
    // SyncDisplayPropertiesOf edits this group, and FollowBuiltInChanges then compares it with the
    // stored one, so the two must stay separate.
    merged["defaultProperties"] = util::loose::DeepCopy(stored.doc.at("defaultProperties"));
  }
  // Read from `merged`: a document silent on languages still gets its copies made by the stored
  // setting.
  const auto languages = Languages(merged.if_contains("languageType"));

  bool time_windows = false;
  if (layout::HasFeature(merged, "device")) {
    const auto block = [&](const char* key) {
      const json::object* sent = ObjectAt(doc, key);
      const json::object* kept = ObjectAt(stored.doc, key);
      // An empty block counts as not sent, and the stored one is checked in its place.
      return sent && !sent->empty() ? *sent : (kept ? *kept : json::object());
    };
    json::object device = block("device");
    json::object computed = block("computed");
    time_windows = CheckDataPoints(deps, c, project, id, device, computed);
    // CheckDataPoints completed the windows in the local copies, so they are stored back; without
    // windows the blocks stay as sent.
    if (time_windows) {
      doc["device"] = merged["device"] = device;
      doc["computed"] = merged["computed"] = computed;
    }
    // Given `doc`, not `merged`, so that a title-only update is seen to carry no data points and
    // prunes no display property.
    SyncDisplayPropertiesOf(merged, stored.doc, doc, false);
  }

  store::TableSchema& store = *deps.store;
  store::TableSchema::Migrations migrations;
  errors::WithCode(model::codes::kModelTableMigration, [&] {
    store.layouts().ChangeTableStructStruct(project, merged, &migrations, model::codes::kModelTableMigration);
  });
  DropGlobalWarnFlags(doc);
  // Has to follow the sync, which adds and removes the built-in entries, and precede the
  // normalisation, which then covers the fields that joined.
  FollowBuiltInChanges(doc, merged, stored.doc);
  // Every group of `merged` with entries is also set in `doc`, so the row gets the schema even
  // when the request named none.
  NormalizeGroups(merged, languages ? &*languages : nullptr, &doc);

  WriteChange(settings, deps, c, project, caller, id, stored, RowWrite{doc, &cleared}, std::move(migrations),
              WrittenChange{merged, partial_schema, time_windows ? &sent_computed : nullptr, true, title});
}

}  // namespace update_flow

}  // namespace model::logic
