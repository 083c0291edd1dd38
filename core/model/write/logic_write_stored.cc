// The stored side of a model update or replace: the stored model read and normalised, the
// data-point checks against related models, the display properties, the time windows.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/model/errors.h"
#include "core/model/events/logic_events.h"
#include "core/model/write/logic_write.h"
#include "core/model/store/store.h"
#include "lib/cache/table_cache.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/mq/mq.h"
#include "lib/util/rules.h"

namespace model::logic::write_flow {

namespace {

// Keys copied from the row as they stand, unless null or empty text. "function" and "createTime"
// have branches of their own in NormalizedStored, so they are not listed here.
const std::set<std::string, std::less<>> kFixedKeys = {
    "id",      "title",    "icon",      "draft",      "order",        "schema",       "catalog",          "creator",
    "i18nProp", "dashboard", "showField", "permission", "dashboardIds", "languageType", "defaultProperties"};

// True for text such as "0001-01-01T00:00:00Z". Anything that is not text gives false, so a caller
// may use get_string() after a match.
bool IsZeroTime(const json::value& v, size_t min_length) {
  return v.is_string() && v.get_string().size() >= min_length && v.get_string().starts_with("0001-01-01");
}

// A stored feature column: its object or list, else the text as it stands.
json::value DecodedStoredFeature(const json::value& v) {
  if (!v.is_string()) return v;
  // An empty column reads as {}, the same value NormalizedStored gives a listed feature that has
  // no column.
  if (v.get_string().empty()) return json::object();
  try {
    json::value parsed = json::Parse(v.get_string());
    // Only an object or list replaces the text: "[1]" becomes a list, while "12" stays the text
    // "12" and does not become a number.
    if (parsed.is_object() || parsed.is_array()) return parsed;
  } catch (const std::exception&) {
  }
  return v;
}

// Rebuilds the row document from the keys it knows. "function" is read first because the names in
// it decide which other keys are feature columns: with ["device"], a "device" text is decoded,
// while a key that is neither fixed nor listed is dropped.
json::object NormalizedStored(json::object dyn) {
  json::array features;
  if (json::value* f = dyn.if_contains("function")) {
    // The list may arrive as text. Empty text means no features, and the text "null" parses to
    // null, which the next step removes.
    if (f->is_string()) {
      *f = f->get_string().empty() ? json::value(json::array()) : json::Parse(f->get_string());
    }
    if (f->is_null()) dyn.erase("function");
  }
  // Looked up again because the erase above leaves the earlier pointer dangling.
  if (const json::value* f = dyn.if_contains("function"); f && f->is_array()) features = f->get_array();
  const auto is_feature = [&](std::string_view key) {
    for (const auto& name : features) {
      if (name.is_string() && name.get_string() == key) return true;
    }
    return false;
  };
  json::object out;
  for (auto& [key, value] : dyn) {
    if (key == "function") {
      out[key] = value;
    } else if (kFixedKeys.contains(key)) {
      // Blank values are left out, so readers find the key absent; false and 0 are kept.
      if (!value.is_null() && !(value.is_string() && value.get_string().empty())) out[key] = value;
    } else if (key == "createTime") {
      if (!IsZeroTime(value, 10)) out[key] = value;
    } else if (is_feature(key)) {
      out[key] = DecodedStoredFeature(value);
    }
  }
  // Second pass for zero times under the other keys, feature columns included. erase gives the
  // position to go on from, so only the other branch advances.
  for (auto it = out.begin(); it != out.end();) {
    if (IsZeroTime(it->value(), 10) && it->value().get_string().size() > 9) {
      it = out.erase(it);
    } else {
      ++it;
    }
  }
  // Runs after the removals, so each feature listed by name ends up with an entry, even one whose
  // zero time was just erased.
  for (const auto& name : features) {
    if (name.is_string() && !out.contains(name.get_string())) out[name.get_string()] = json::object();
  }
  return out;
}

// The result points into the block and is valid only while the block is. An empty list still gives
// a pointer; null means there is no list at all.
const json::array* TagsOf(const json::value* block) {
  if (!block || !block->is_object()) return nullptr;
  const json::value* tags = block->get_object().if_contains("tags");
  return tags && tags->is_array() ? &tags->get_array() : nullptr;
}

// The computed data points with a time window.
json::array TimeWindowed(const json::value* computed) {
  json::array out;
  if (const json::array* tags = TagsOf(computed)) {
    for (const auto& tag : *tags) {
      if (tag.is_object() && ObjectAt(tag.get_object(), "startTime")) out.push_back(tag);
    }
  }
  return out;
}

}  // namespace

// Answers a shared empty object when the document has no schema, so callers can compare schemas
// without a null test. Otherwise the reference lives as long as this StoredModel.
const json::object& StoredModel::schema() const {
  static const json::object empty;
  const json::object* s = ObjectAt(doc, "schema");
  return s ? *s : empty;
}

// Reads the row, then builds the normalised document from it. With may_be_new an absent model is
// answered with an empty doc, and callers tell it by the blank id in row_doc; without it the
// absence is an error.
StoredModel ReadStored(const Deps& deps, const ctx::Context& c, const std::string& project, const std::string& id,
                       bool may_be_new) {
  StoredModel m;
  entity::Row row;
  try {
    row = deps.store->Get(c, project, id);
  } catch (...) {
    // A project without models has no model collection yet.
    if (!db::ReadsAsEmpty(*deps.db, project, std::current_exception())) throw;
    // The new row passes through the same id test below as a row that was read.
    row = entity::TableSchema().NewRow();
  }
  m.row_doc = entity::TableSchema().FromEntity(row);
  m.catalog_id = row.Text("catalog");
  m.creator_id = row.Text("creator");
  if (TextAt(m.row_doc, "id").empty()) {
    if (!may_be_new) throw errors::ErrNotFound;
    return m;
  }
  // Normalising comes first: DecodeDefinition then works in place on a document whose feature
  // columns are already objects or lists where they could be parsed.
  m.doc = NormalizedStored(deps.store->GetDynamic(c, project, id, m.row_doc));
  DecodeDefinition(m.doc);
  return m;
}

// Checks the model's own points first, then those of its parents and children against the same
// four sets. The first clash throws. The result is what CheckTags answered for this model alone;
// related models do not affect it.
bool CheckDataPoints(const Deps& deps, const ctx::Context& c, const std::string& project, const std::string& id,
                     const json::object& device, json::object& computed) {
  util::rules::SeenSet device_ids, device_names, computed_ids, computed_names;
  const bool windows =
      util::rules::CheckTags(device, &computed, device_ids, device_names, computed_ids, computed_names);
  const json::object related = deps.store->GetTableRelationsByDBTag(c, project, id);
  for (const char* side : {"parent", "child"}) {
    const json::value* list = related.if_contains(side);
    if (!list || !list->is_array()) continue;
    for (const auto& model : list->get_array()) {
      if (!model.is_object()) continue;
      const json::object* their_computed = ObjectAt(model.get_object(), "computed");
      const json::value* automatic = their_computed ? their_computed->if_contains("auto") : nullptr;
      // A related model takes part only if its computed.auto is the boolean true; a missing or
      // non-boolean value leaves it out.
      if (!automatic || !automatic->is_bool() || !automatic->get_bool()) continue;
      // Each point that passes joins the sets, so related models are also compared with each
      // other: if a parent's device point "t1" passes, a child's computed point "t1" is refused
      // afterwards.
      const auto check = [&](const json::value* block, bool is_device) {
        const json::array* tags = TagsOf(block);
        if (!tags) return;
        for (const auto& tag : *tags) {
          if (!tag.is_object()) continue;
          const std::string tag_id = TextAt(tag.get_object(), "id");
          const std::string name = TextAt(tag.get_object(), "name");
          if (computed_ids.contains(tag_id)) throw std::runtime_error(format::Sprintf("计算数据点之间标识[%s]重复", tag_id));
          if (device_ids.contains(tag_id)) {
            throw std::runtime_error(format::Sprintf("计算数据点与设备数据点标识[%s]重复", tag_id));
          }
          if (computed_names.contains(name)) throw std::runtime_error(format::Sprintf("数据点之间名称[%s]重复", name));
          if (device_names.contains(name)) {
            throw std::runtime_error(format::Sprintf("计算数据点与设备数据点名称[%s]重复", name));
          }
          (is_device ? device_ids : computed_ids).insert(tag_id);
          (is_device ? device_names : computed_names).insert(name);
        }
      };
      // The device points go in first, so the model's computed points are also compared with its
      // own device points.
      check(model.get_object().if_contains("device"), true);
      check(model.get_object().if_contains("computed"), false);
    }
  }
  return windows;
}

// Edits default_properties in place in two steps: points whose table flag changed gain or lose
// their entry, then entries of shown points that are gone are removed.
void SyncDisplayProperties(json::object& default_properties, const json::object& stored_doc,
                           const json::value* new_device, const json::value* new_computed, bool always_prune) {
  const TagList stored = TagsByID(stored_doc.if_contains("device"), stored_doc.if_contains("computed"));
  // An id the stored model does not have counts as not shown, so a new point that is shown gets
  // its entry.
  const auto stored_flag = [&](const std::string& id) {
    for (const auto& [sid, tag] : stored) {
      if (sid == id) return ShownInTable(tag);
    }
    return false;
  };
  const TagList fresh = TagsByID(new_device, new_computed);
  for (const auto& [id, tag] : fresh) {
    // Hidden before and shown now adds an entry, except where ShowsSelectField holds. Shown before
    // and now touches nothing, so an existing entry keeps its content.
    if (ShownInTable(tag) && !stored_flag(id) && !ShowsSelectField(tag)) {
      default_properties[DisplayKey(id)] = DisplayProperty(id, tag);
    } else if (!ShownInTable(tag) && stored_flag(id)) {
      default_properties.erase(DisplayKey(id));
    }
  }
  // Removes the entries of stored points that were shown and whose id is not in kept. Hidden
  // points are passed over.
  const auto prune = [&](const json::value* stored_block, const TagList& kept) {
    const json::array* tags = TagsOf(stored_block);
    if (!tags) return;
    for (const auto& tag : *tags) {
      if (!tag.is_object() || !ShownInTable(tag.get_object())) continue;
      const std::string id = TextAt(tag.get_object(), "id");
      const bool still = std::any_of(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == id; });
      if (!still) default_properties.erase(DisplayKey(id));
    }
  };
  const json::value* stored_device = stored_doc.if_contains("device");
  const json::value* stored_computed = stored_doc.if_contains("computed");
  // Both stored blocks are compared with all the new points together, so a point that moved
  // between device and computed keeps its entry, and a block left out counts as emptied.
  if (always_prune) {
    prune(stored_device, fresh);
    prune(stored_computed, fresh);
    return;
  }
  // Here a block without a tag list is taken as not sent and its entries stay. An empty list does
  // count as sent and prunes all the shown points of that block.
  if (TagsOf(new_device)) prune(stored_device, TagsByID(new_device, nullptr));
  if (TagsOf(new_computed)) prune(stored_computed, TagsByID(nullptr, new_computed));
}

// Publishes only if the set of windowed points differs. Whole points are compared, not just their
// windows, and a null new_computed counts as having none, so removing the last window is a
// difference too.
void NoticeTimeWindows(const Deps& deps, const ctx::Context& c, const std::string& project,
                       const json::object& stored_doc, const json::value* new_computed) {
  if (util::rules::IsEqualObject(TimeWindowed(stored_doc.if_contains("computed")), TimeWindowed(new_computed))) {
    return;
  }
  // The queue is optional, and a failed publish below does not fail the model change.
  if (!deps.mq) return;
  try {
    deps.mq->Publish(c, {"cronTask", project, "all"}, "");
  } catch (const std::exception&) {
    // The scheduler reads the windows again on its next round.
  }
}

// Migrates the model's own record table first and, if asked, "table_record" after it. Each step
// runs under its own error code, so a failure can be told apart by table.
void MigrateRecordTables(store::TableSchema& store, const std::string& project, const std::string& id,
                         const json::object& definition, bool widen_asset_table,
                         store::TableSchema::Migrations* pending) {
  errors::WithCode(codes::kRecordTableMigration,
                   [&] { store.ChangeTableStruct(project, id, definition, pending, codes::kRecordTableMigration); });
  if (widen_asset_table) {
    errors::WithCode(codes::kAssetTableMigration, [&] {
      store.ChangeTableRecordStruct(project, "table_record", definition, pending, codes::kAssetTableMigration);
    });
  }
}

// Follow-up work for a change, with stored holding the model as it was before. The column drop
// comes first because its result decides whether the record tables are migrated here.
void FinishChange(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project,
                  const Caller& caller, const std::string& id, const StoredModel& stored, const WrittenChange& w) {
  store::TableSchema& store = *deps.store;
  bool dropped = false;
  // The test guards the dereference below, since ObjectAt gives null where there is no such
  // object.
  if (HasEntries(w.definition, "schema")) {
    dropped = DropChangedColumns(deps, project, id, stored.schema(), *ObjectAt(w.definition, "schema"));
  }
  if (w.time_windows) NoticeTimeWindows(deps, c, project, stored.doc, w.time_windows);
  sendSearchRelateChange(deps, c, project, id, w.sent_schema, stored.schema());
  sendFormulaRelateChange(deps, c, project, id, w.sent_schema, stored.schema());
  // A column whose kind changes is converted once the row is written; where DDL is not
  // transactional, or a column was dropped, the record tables are migrated after the commit.
  store.ChangeFieldKinds(project, id, stored.doc, w.definition);
  // With transactional DDL and no dropped column, nothing is migrated here. A dropped column
  // brings the migration here on either kind of engine.
  if (!store.TransactionalDDL() || dropped) {
    MigrateRecordTables(store, project, id, w.definition, w.widen_asset_table, nullptr);
  }
  const std::string stored_id = TextAt(stored.row_doc, "id");
  // A blank stored id means the model is new and has no role entries to carry. A change from "m1"
  // to "m2" moves them to "m2".
  if (!stored_id.empty() && stored_id != id) CarryRoleEntries(deps, settings, c, project, stored_id, id);
  if (caller.request_type != "service") {
    // The log entry takes the title from the change, or the stored one if the change gives none.
    writeTableLog(deps, c, project, caller,
                  TableLogEntry{caller.user_id, "表修改", "表修改", id, w.definition, stored.row_doc,
                                w.title.empty() ? TextAt(stored.row_doc, "title") : w.title});
  }
  announceModelChange(deps, c, project, id);  // drops the cached definition too
}

}  // namespace model::logic::write_flow
