/*
 * Answers paged record queries and joins what each record points to: users, model, asset,
 * departments and related rows. Run serves the three query variants. It splits the caller's
 * projection into relation families, reads the page, gathers the distinct ids the records name,
 * reads those rows in batches and writes them back over the ids. The order matters: model
 * definitions must be read before assets, since they decide each asset layout and projection, and
 * assets before departments and related rows, whose ids they hold. QueryGroup and ChildrenOf are
 * single reads outside that path. The cache of record layouts is the state shared between calls,
 * and a mutex guards it.
 */
#include "core/table_record/query/store.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/record/errors.h"
#include "lib/entity/model_fields.h"
#include "core/table_record/store/store.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/entity/plain_row.h"
#include "lib/entity/schema.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"

namespace table_record::store {

namespace {

// The related-record families of a projection and their sub-projections.
struct Families {
  // An empty object means the family was not asked, and Run skips its join. For a family with
  // fixed fields, one matching key is enough to make it non-empty.
  json::object creator, modify_user, model, asset, department;
  // Per department-type model id: the fields asked of its related records.
  std::map<std::string, json::object, std::less<>> dept_models;
  // Run adds "schema" and, in the second variant, "showField" to the model read for its own use.
  // These flags remember whether the caller asked too, so that Attach can strip what was added.
  bool schema_asked = false;
  bool show_field_asked = false;
};

// Fields a user join never reads.
bool IsUserSecret(std::string_view field) { return field == "password" || field == "oldPwdList"; }

// Whether the key is `family` or begins with `family` and "."; the field after it in *field.
bool InFamily(std::string_view key, std::string_view family, std::string_view* field) {
  // The view in *field points into the key, so the key's storage must outlive it. "creator"
  // matches with an empty field, "creator.name" gives "name", and "creators" or "creator." do not
  // match.
  if (key == family) {
    *field = {};
    return true;
  }
  if (key.size() > family.size() + 1 && key.starts_with(family) && key[family.size()] == '.') {
    *field = key.substr(family.size() + 1);
    return true;
  }
  return false;
}

struct FamilyRow {
  std::string_view name;
  // Null for a family that is taken out of the projection but joined to nothing.
  json::object Families::*sub;
  bool column;  // the record projection gains the family's own column
  // Sub-fields set to 1 whenever the family appears, before the caller's own field is applied.
  // "id" is among them because the joined rows are later keyed by it.
  std::initializer_list<std::string_view> fixed;
};

// Takes the relation keys out of the projection into their families.
Families SplitProjection(json::object& projection, bool with_department, const std::set<std::string, std::less<>>& dept_models) {
  // "department" has no column of its own, so asking for it adds nothing to the record read; its
  // ids come from the assets instead.
  static const FamilyRow kRows[] = {
      {"creator", &Families::creator, true, {"id", "name"}},
      {"modifyUser", &Families::modify_user, true, {"id", "name"}},
      {"tableInfo", &Families::model, true, {"id", "name"}},
      {"tableData", &Families::asset, true, {"id"}},
      {"department", &Families::department, false, {"id", "name"}},
      {"parent", nullptr, false, {}},
  };
  Families f;
  // The keys are copied because the loop erases from and inserts into the projection. The copies
  // also keep the field views valid after an erase.
  std::vector<std::string> keys;
  for (const auto& [k, v] : projection) keys.emplace_back(k);
  for (const std::string& key : keys) {
    // Taken by value, since the entry is erased before the value is stored in the sub-projection.
    const json::value value = projection.at(key);
    std::string_view field;
    const FamilyRow* row = nullptr;
    for (const FamilyRow& r : kRows) {
      // Without the department join, a "department" key falls through to the department-type model
      // check below and otherwise stays in the projection as a plain key.
      if (r.name == "department" && !with_department) continue;
      if (InFamily(key, r.name, &field)) {
        row = &r;
        break;
      }
    }
    if (row == nullptr) {
      // "M.F" of a department-type model M (the third variant only).
      const auto dot = key.find('.');
      // The split is at the first dot, so "M.a.b" asks model M for "a.b". A key whose prefix is
      // not a known model id stays in the projection untouched.
      if (dot != std::string::npos && dept_models.contains(std::string_view(key).substr(0, dot))) {
        json::object& sub = f.dept_models[key.substr(0, dot)];
        sub["id"] = 1;
        sub["name"] = 1;
        sub[key.substr(dot + 1)] = value;
        projection.erase(key);
      }
      continue;
    }
    projection.erase(key);
    if (row->sub == nullptr) continue;  // "parent": nothing to attach
    // "creator.name" leaves "creator" in the record projection, because the id held in that column
    // is what the join looks up.
    if (row->column) projection[row->name] = 1;
    json::object& sub = f.*(row->sub);
    for (std::string_view fixed : row->fixed) sub[fixed] = 1;
    if (field.empty()) continue;
    if (row->sub == &Families::creator || row->sub == &Families::modify_user) {
      // The family has its fixed fields by now, so asking only for "creator.password" still joins
      // the user, with id and name.
      if (IsUserSecret(field)) continue;
    }
    if (row->sub == &Families::model && field == "schema") f.schema_asked = true;
    if (row->sub == &Families::model && field == "showField") f.show_field_asked = true;
    sub[field] = value;
  }
  // Set last and without condition, so an empty projection becomes one that asks for "id" alone.
  projection["id"] = 1;
  return f;
}

// Only the exact text "true" selects the archive; an empty text or "TRUE" reads the live table.
const char* TableOf(const std::string& archive) { return archive == "true" ? kArchiveTable : kTable; }

// A missing key and a value that is not text both give an empty string, so callers test for
// emptiness rather than for a type.
std::string IdText(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// A read row with only the columns the read selected, by JSON key.
json::object Selected(const entity::TableDesc& layout, const entity::Row& row) {
  json::object doc = entity::RowToJson(layout, row);
  for (const auto& column : layout.columns) {
    // A column absent from the row's values was not selected. Its key is dropped so that it does
    // not appear in the answer as if it had been read.
    if (row.values.find(column.name) != row.values.end()) continue;
    doc.erase(column.json_key.empty() ? column.name : column.json_key);
  }
  return doc;
}

// A record as the query answers it: "id" and "name" always, the other columns when they
// hold text.
json::object RecordDoc(const entity::TableDesc& layout, entity::Row& row) {
  json::object doc;
  doc.reserve(row.values.size() + 2);
  doc["id"] = row.Text("id");
  doc["name"] = row.Text("name");
  for (const auto& column : layout.columns) {
    if (column.name == "id" || column.name == "name") continue;
    const auto it = row.values.find(column.name);
    if (it == row.values.end()) continue;
    const auto* text = std::get_if<std::string>(&it->second);
    // Empty texts are left out as well, so a present relation column holds a non-empty id when
    // NamedBy and Attach look at it.
    if (text && !text->empty()) doc[column.json_key.empty() ? column.name : column.json_key] = std::string_view(*text);
  }
  return doc;
}

// Keeps first-seen order in the list while the set answers the duplicate test.
void AddOnce(std::vector<std::string>& list, std::set<std::string, std::less<>>& seen, std::string value) {
  if (seen.insert(value).second) list.push_back(std::move(value));
}

// Rows of a kind by id with a projection, as their JSON forms keyed by id.
std::map<std::string, json::object, std::less<>> ReadById(db::Client& db, const ctx::Context& c,
                                                          const std::string& project, const entity::Schema& kind,
                                                          const std::vector<std::string>& ids, json::object projection) {
  db::QueryOption q;
  q.filter = json::object{{"id", db::TextList(ids)}};
  q.project = std::move(projection);
  db::Holder holder{{}, &kind.Table()};
  db.FindFilter(c, project, kind.TableName(), std::move(q), &holder);
  std::map<std::string, json::object, std::less<>> out;
  // The projection has to include "id", or the rows would share one empty key and overwrite each
  // other.
  for (const auto& row : holder.rows) out[row.Text("id")] = kind.RowJson(row);
  return out;
}

// The ids a department field holds: a list (or the JSON text of one) of texts, or of
// objects with a text "id".
std::vector<std::string> DepartmentIds(const json::value& held) {
  json::value list = held;
  if (held.is_string()) {
    try {
      list = json::Parse(held.get_string());
    } catch (const std::exception&) {
      // Text that is not JSON counts as holding no departments rather than failing the query.
      return {};
    }
  }
  if (!list.is_array()) return {};
  std::vector<std::string> ids = util::loose::InterfaceListToStringList(list.get_array()).value_or(std::vector<std::string>());
  if (!ids.empty()) return ids;
  // Reached when the conversion gave no texts, as for a list of objects: [{"id":"d1"},{"id":5}]
  // yields just "d1", since an id that is not text is skipped.
  for (const auto& e : list.get_array()) {
    if (!e.is_object()) continue;
    if (const json::value* id = e.get_object().if_contains("id"); id && id->is_string()) ids.emplace_back(id->get_string());
  }
  return ids;
}

// The display field of a model without a "name" property: its show field, else the first
// text of its form list; empty when it has neither.
std::string DisplayField(const json::object& model) {
  // Needs "showField" and "schema" in the model document, which is why Run adds both to the model
  // read in the second variant.
  if (std::string show = IdText(model, "showField"); !show.empty()) return show;
  const json::value* schema = model.if_contains("schema");
  const json::value* form = schema && schema->is_object() ? schema->get_object().if_contains("form") : nullptr;
  if (!form || !form->is_array()) return {};
  auto texts = util::loose::InterfaceListToStringList(form->get_array()).value_or(std::vector<std::string>());
  return texts.empty() ? std::string() : texts.front();
}

bool HasNameProperty(const json::object& model) {
  const json::value* schema = model.if_contains("schema");
  const json::value* props = schema && schema->is_object() ? schema->get_object().if_contains("properties") : nullptr;
  return props && props->is_object() && props->get_object().contains("name");
}

// Whether the value given with "tableData.name" asks for the label: as a number, cut to a
// whole number, 1. A value that is no number throws.
bool WantsLabel(const json::object& asset_sub) {
  const json::value* v = asset_sub.if_contains("name");
  if (!v) return false;
  // The cast cuts towards zero: 1.9 becomes 1 and asks for the label, while 0.9 becomes 0 and 2
  // stays 2, and neither does.
  return static_cast<int64_t>(util::number::GetFloat(*v)) == 1;
}

}  // namespace

RecordQuery::RecordQuery(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts,
                         std::shared_ptr<const model::store::Reads> models)
    : db_(std::move(db)), layouts_(std::move(layouts)), models_(std::move(models)) {}

// Picks the column layout for reading records. A model with an id gets its layout straight from
// layouts_; one without is cached here per project, keyed by the JSON text of its "function"
// value. Each project holds one entry, so a different text replaces the previous layout.
std::shared_ptr<const entity::TableDesc> RecordQuery::RowForm(const std::string& project,
                                                              const json::object& model) const {
  if (!IdText(model, "id").empty()) return layouts_->AssetLayout(project, model);
  const json::value* features = model.if_contains("function");
  const std::string text = features ? json::Marshal(*features) : std::string();
  {
    // The lock covers the map lookup but not the building below. Two threads may therefore build
    // the same layout at once, and the later one stays in the map. Callers hold a shared_ptr, so
    // replacing an entry does not pull a layout from under a running query.
    std::lock_guard<std::mutex> lock(forms_mu_);
    auto it = forms_.find(project);
    if (it != forms_.end() && it->second.features == text) return it->second.layout;
  }
  auto layout = layouts_->FeatureAssetLayout(model);
  std::lock_guard<std::mutex> lock(forms_mu_);
  forms_[project] = FeatureForm{text, layout};
  return layout;
}

RecordPage RecordQuery::Query(const ctx::Context& c, const std::string& project, const std::string& archive,
                              db::QueryOption& option, const json::object& model, bool references) const {
  return Run(Variant::kQuery, c, project, archive, option, model, references);
}

RecordPage RecordQuery::QueryV2(const ctx::Context& c, const std::string& project, const std::string& archive,
                              db::QueryOption& option, const json::object& model, bool references) const {
  return Run(Variant::kQueryV2, c, project, archive, option, model, references);
}

RecordPage RecordQuery::QueryV3(const ctx::Context& c, const std::string& project, const std::string& archive,
                              db::QueryOption& option, const json::object& model, bool references) const {
  return Run(Variant::kQueryV3, c, project, archive, option, model, references);
}

// Reads the link rows of the given parents and groups the child record ids by child model, with
// models in the order first met. Ids are not deduplicated: a child linked to two of the given
// parents appears twice in its model's list.
std::vector<std::pair<std::string, json::array>> RecordQuery::ChildrenOf(
    const ctx::Context& c, const std::string& project, const std::string& parent_model,
    const std::vector<std::string>& parent_ids) const {
  const entity::Schema& links = entity::TableDataParent();
  db::QueryOption q;
  q.filter = json::object{{"tableParentId", parent_model}, {"tableDataParentId", db::TextList(parent_ids)}};
  db::Holder holder{{}, &links.Table()};
  errors::WithCode(record::codes::kParentLinksUnread, [&] {
    db_->FindFilter(c, project, links.TableName(), std::move(q), &holder);
  });
  std::vector<std::pair<std::string, json::array>> out;
  for (const auto& row : holder.rows) {
    const std::string model = row.Text("tableId");
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == model; });
    if (it == out.end()) it = out.insert(out.end(), {model, json::array()});
    it->second.emplace_back(row.Text("tableDataId"));
  }
  return out;
}

// Passes the caller's option through unchanged and reads without a layout, so rows take their
// plain JSON form and no relation is joined. The model argument is not used.
RecordPage RecordQuery::QueryGroup(const ctx::Context& c, const std::string& project, const std::string& archive,
                                   const db::QueryOption& option, const json::object&) const {
  db::Holder holder;
  RecordPage page;
  page.count = db_->FindFilter(c, project, TableOf(archive), option, &holder);
  for (const auto& row : holder.rows) page.records.push_back(entity::PlainRowToJson(row));
  return page;
}

namespace {

using ById = std::map<std::string, json::object, std::less<>>;
using IdLists = std::map<std::string, std::vector<std::string>, std::less<>>;

// Who and what the records of a page name.
struct Named {
  std::vector<std::string> creators, modifiers, model_ids;
  // Filled only when the asset family was asked; an absent model id means no assets to read for
  // it.
  IdLists assets_of;  // model id -> asset ids
};

// Collects the distinct ids to join, so that a page of 50 records by one creator looks up one
// user. Creators and modifiers are gathered only if their family was asked, model ids whenever a
// record has one.
Named NamedBy(const std::vector<json::object>& records, const Families& f) {
  Named out;
  std::set<std::string, std::less<>> seen_creators, seen_modifiers, seen_models;
  std::set<std::string, std::less<>> seen_assets;  // "model|asset"
  for (const auto& doc : records) {
    if (!f.creator.empty()) {
      if (std::string id = IdText(doc, "creator"); doc.contains("creator") && doc.at("creator").is_string()) {
        AddOnce(out.creators, seen_creators, std::move(id));
      }
    }
    if (!f.modify_user.empty() && doc.contains("modifyUser") && doc.at("modifyUser").is_string()) {
      AddOnce(out.modifiers, seen_modifiers, IdText(doc, "modifyUser"));
    }
    const json::value* info = doc.if_contains("tableInfo");
    // An asset can only be located through its model, so a record without a model id contributes
    // no asset either.
    if (!info || !info->is_string() || info->get_string().empty()) continue;
    const std::string_view model_id = info->get_string();
    if (!seen_models.contains(model_id)) AddOnce(out.model_ids, seen_models, std::string(model_id));
    if (!f.asset.empty() && doc.contains("tableData") && doc.at("tableData").is_string()) {
      const std::string asset = IdText(doc, "tableData");
      const std::string model(model_id);
      // The pair is the identity here: the same asset id under two models is two different rows,
      // read from two tables.
      if (seen_assets.insert(model + "|" + asset).second) out.assets_of[model].push_back(asset);
    }
  }
  return out;
}

// The users of `ids` with the sub-projection, without their secrets.
ById ReadUsers(db::Client& db, const ctx::Context& c, const std::string& project, const std::vector<std::string>& ids,
               const json::object& sub, int64_t code) {
  return errors::WithCode(code, [&] {
    auto rows = ReadById(db, c, project, entity::UserSchema(), ids, sub);
    for (auto& [id, row] : rows) {
      // SplitProjection already refuses these fields; erasing them again keeps them out whatever
      // the row's JSON form contains. A field added to IsUserSecret needs a matching erase here.
      row.erase("password");
      row.erase("oldPwdList");
    }
    return rows;
  });
}

// The model rows as read (their JSON form) and as documents.
struct Models {
  // "rows" is what Attach puts into the records; "docs" serves as the definitions from which asset
  // projections and layouts are worked out.
  ById rows, docs;
};

Models ReadModels(db::Client& db, const ctx::Context& c, const std::string& project,
                  const std::vector<std::string>& ids, const json::object& projection) {
  Models out;
  const entity::Schema& kind = entity::TableSchema();
  db::QueryOption q;
  q.filter = json::object{{"id", db::TextList(ids)}};
  q.project = projection;
  db::Holder found{{}, &kind.Table()};
  errors::WithCode(frame::codes::kModelsUnread, [&] {
    db.FindFilter(c, project, kind.TableName(), std::move(q), &found);
  });
  for (const auto& row : found.rows) {
    const std::string id = row.Text("id");
    out.rows[id] = kind.RowJson(row);
    out.docs[id] = kind.FromEntity(row);
  }
  return out;
}

// What the asset read of one model asks: its projection, the department field of the
// first variant, and the field shown as "_label" when the model has no name property.
struct AssetRead {
  json::object projection{{"id", 1}};
  std::string dept_field, display;
};

AssetRead AssetReadOf(const json::object& definition, const Families& f, bool with_department,
                      const std::map<std::string, std::string>& relation_fields, bool label) {
  AssetRead out;
  // Only the field names count. The caller's value for "name" was a label switch already read by
  // WantsLabel, so it must not reach the asset read.
  for (const auto& [k, v] : f.asset) out.projection[k] = 1;
  if (with_department && !f.department.empty()) {
    out.dept_field = entity::DeptField(definition);
    if (!out.dept_field.empty()) out.projection[out.dept_field] = 1;
  }
  // These fields come from the model given to the query, not from this asset's own definition, and
  // are asked of each model's assets alike.
  for (const auto& [related, field] : relation_fields) out.projection[field] = 1;
  if (label && !HasNameProperty(definition)) {
    // Such a model has no "name" to read, so its display field takes that place in the projection.
    // With no display field either, no "_label" is produced.
    out.projection.erase("name");
    out.display = DisplayField(definition);
    if (!out.display.empty()) out.projection[out.display] = 1;
  }
  return out;
}

// The assets of a page by "model|asset", and the department and related ids they hold.
struct Assets {
  // Keyed by the pair because asset ids are taken as distinct only within a model; Attach has to
  // build the same key text.
  ById rows;
  IdLists dept_lists;  // "model|asset" -> department ids
  std::vector<std::string> dept_ids;
  std::set<std::string, std::less<>> seen_depts;
  IdLists related_ids;  // department-type model id -> the ids of its related rows (third variant)
};

// Keeps the assets read of one model, with what they name.
void KeepAssets(std::vector<json::object>& found, const std::string& model_id, const AssetRead& read,
                const Families& f, const std::map<std::string, std::string>& relation_fields, Assets& out) {
  for (json::object& asset : found) {
    const std::string asset_id = IdText(asset, "id");
    if (asset_id.empty()) continue;
    if (!read.display.empty()) {
      const json::value* shown = asset.if_contains(read.display);
      // The key is set even when the asset lacks the display field, so a missing label reads as
      // null rather than as an absent key.
      asset["_label"] = shown ? *shown : json::value(nullptr);
    }
    if (!read.dept_field.empty()) {
      if (const json::value* held = asset.if_contains(read.dept_field)) {
        std::vector<std::string> ids = DepartmentIds(*held);
        for (const auto& id : ids) {
          if (out.seen_depts.insert(id).second) out.dept_ids.push_back(id);
        }
        // Stored even when the list is empty: Attach then answers "_department" as null, whereas
        // an asset without the field gets no "_department" key. The move has to come after the
        // loop that reads the ids.
        out.dept_lists[model_id + "|" + asset_id] = std::move(ids);
      }
    }
    for (const auto& [related, field] : relation_fields) {
      const json::value* held = asset.if_contains(field);
      // Ids are kept only for models whose fields the caller asked for, which is what lets
      // ReadRelated use at() on the same map without it throwing.
      if (!held || !f.dept_models.contains(related)) continue;
      for (const auto& id : DepartmentIds(*held)) {
        auto& ids = out.related_ids[related];
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      }
    }
    // Moves the asset out, so this stays the last use of it and the caller's vector is spent
    // afterwards.
    out.rows[model_id + "|" + asset_id] = std::move(asset);
  }
}

// The related rows of the department-type models by id (third variant).
std::map<std::string, ById, std::less<>> ReadRelated(db::Client& db, const ctx::Context& c, const std::string& project,
                                                     const IdLists& related_ids, const Families& f) {
  std::map<std::string, ById, std::less<>> out;
  for (const auto& [related, ids] : related_ids) {
    db::QueryOption q;
    q.filter = json::object{{"id", db::TextList(ids)}};
    for (const auto& [k, v] : f.dept_models.at(related)) q.project[k] = 1;
    db::Holder rows;
    // The model id itself is the table name, with no archive suffix. A failure here is not caught
    // and ends the whole query, unlike a failed asset read.
    db.FindFilter(c, project, related, std::move(q), &rows);
    for (const auto& row : rows.rows) out[related][row.Text("id")] = entity::PlainRowToJson(row);
  }
  return out;
}

// Everything read for a page's records, and what attaches it.
struct Joined {
  ById creators, modifiers;
  Models models;
  Assets assets;
  ById depts;
  std::map<std::string, ById, std::less<>> related;
};

// Writes the related rows onto the record itself, under the field name; the asset keeps the raw
// ids. Nothing is written when the asset lacks the field or no row of that model was read.
void AttachRelated(json::object& doc, const json::object& asset,
                   const std::map<std::string, std::string>& relation_fields,
                   const std::map<std::string, ById, std::less<>>& related) {
  for (const auto& [model, field] : relation_fields) {
    auto rows = related.find(model);
    const json::value* held = asset.if_contains(field);
    if (rows == related.end() || !held) continue;
    // One id as text names one row; a list (or the JSON text of one) names several.
    if (held->is_string()) {
      if (auto r = rows->second.find(held->get_string()); r != rows->second.end()) {
        doc[field] = r->second;
        continue;
      }
    }
    json::array list;
    for (const auto& id : DepartmentIds(*held)) {
      // Ids without a row are dropped and the order of the held list is kept, so the result may be
      // shorter than the list or empty.
      if (auto r = rows->second.find(id); r != rows->second.end()) list.push_back(r->second);
    }
    doc[field] = std::move(list);
  }
}

void Attach(std::vector<json::object>& records, const Joined& j, const Families& f, bool show_field_kept,
            const std::map<std::string, std::string>& relation_fields) {
  for (json::object& doc : records) {
    // An id with no matching user stays in the record as plain text, and the same holds for the
    // modifier, model and asset below.
    if (auto it = j.creators.find(IdText(doc, "creator")); it != j.creators.end()) doc["creator"] = it->second;
    if (auto it = j.modifiers.find(IdText(doc, "modifyUser")); it != j.modifiers.end()) {
      doc["modifyUser"] = it->second;
    }
    // Must be read before "tableInfo" is replaced by an object, since IdText would then return
    // empty and the asset could not be found.
    const std::string model_id = IdText(doc, "tableInfo");
    if (model_id.empty()) continue;
    if (auto it = j.models.rows.find(model_id); it != j.models.rows.end()) {
      // A copy, because several records may name the same model and the stored row has to stay
      // whole for them.
      json::object row = it->second;
      if (!f.schema_asked) row.erase("schema");
      if (show_field_kept && !f.show_field_asked) row.erase("showField");
      doc["tableInfo"] = std::move(row);
    }
    const json::value* data = doc.if_contains("tableData");
    if (!data || !data->is_string()) continue;
    // The id is copied into the key before the record gains further keys, and the pointer to the
    // old value is not used after that.
    const std::string key = model_id + "|" + std::string(data->get_string());
    auto asset = j.assets.rows.find(key);
    if (asset == j.assets.rows.end()) continue;
    if (auto list = j.assets.dept_lists.find(key); list != j.assets.dept_lists.end()) {
      json::array depts;
      for (const auto& id : list->second) {
        if (auto d = j.depts.find(id); d != j.depts.end()) depts.push_back(d->second);
      }
      doc["_department"] = depts.empty() ? json::value(nullptr) : json::value(std::move(depts));
    }
    AttachRelated(doc, asset->second, relation_fields, j.related);
    doc["tableData"] = asset->second;
  }
}

}  // namespace

// Shared body of the three variants. The first joins departments, the second adds "_label", and
// the third joins rows of department-type models. The caller's option is changed in place: on
// return its projection has lost the relation keys and holds the plain columns. Errors from reads
// reach the caller, except those of the per-model asset reads.
RecordPage RecordQuery::Run(Variant variant, const ctx::Context& c, const std::string& project,
                            const std::string& archive, db::QueryOption& option, const json::object& model,
                            bool references) const {
  // The department-type models of the third variant, and the given model's fields naming them.
  std::set<std::string, std::less<>> dept_models;
  std::map<std::string, std::string> relation_fields;  // department-type model id -> field
  if (variant == Variant::kQueryV3) {
    for (const auto& m : models_->GetDeptTypeTable(c, project)) {
      if (std::string id = IdText(m, "id"); !id.empty()) dept_models.insert(std::move(id));
    }
    relation_fields = entity::DeptModelFieldMap(model, dept_models);
  }
  Families f = SplitProjection(option.project, variant == Variant::kQuery, dept_models);
  // The schema is needed to lay out and label the assets even when the caller did not ask for it.
  // Adding it leaves schema_asked false, so Attach takes it out again.
  if (!f.model.empty() && !f.schema_asked) f.model["schema"] = 1;
  if (variant == Variant::kQueryV2 && !f.model.empty() && !f.show_field_asked) f.model["showField"] = 1;
  // A "tableData.name" value that is not a number throws here, before any record is read.
  const bool label = variant == Variant::kQueryV2 && WantsLabel(f.asset);
  if (references) {
    // Makes the records carry the model and asset ids. It does not make a family asked, so without
    // relation keys they stay plain ids.
    option.project["tableInfo"] = 1;
    option.project["tableData"] = 1;
  }

  const auto layout = RowForm(project, model);
  // The holder keeps a raw pointer to the layout, so the shared_ptr above has to live as long as
  // the holder.
  db::Holder holder{{}, layout.get()};
  RecordPage page;
  page.count = db_->FindFilter(c, project, TableOf(archive), option, &holder);
  page.records.reserve(holder.rows.size());
  for (auto& row : holder.rows) page.records.push_back(RecordDoc(*layout, row));
  holder.rows.clear();

  const Named named = NamedBy(page.records, f);
  // With nobody and nothing named, the page is already complete, and an empty page ends here as
  // well.
  if (named.creators.empty() && named.modifiers.empty() && named.model_ids.empty()) return page;

  Joined j;
  if (!named.creators.empty())
    j.creators = ReadUsers(*db_, c, project, named.creators, f.creator, frame::codes::kCreatorsUnread);
  if (!named.modifiers.empty()) {
    j.modifiers = ReadUsers(*db_, c, project, named.modifiers, f.modify_user, frame::codes::kModifiersUnread);
  }
  // The asset loop takes its definitions from this result. If the model family was not asked, no
  // definition is found and "tableData" keeps its id.
  if (!named.model_ids.empty() && !f.model.empty()) j.models = ReadModels(*db_, c, project, named.model_ids, f.model);

  // Assets: one read per distinct model of the page, with that model's own projection.
  for (const std::string& model_id : named.model_ids) {
    auto kept = named.assets_of.find(model_id);
    auto doc = j.models.docs.find(model_id);
    if (kept == named.assets_of.end() || doc == j.models.docs.end()) continue;
    const json::object& definition = doc->second;
    const AssetRead read = AssetReadOf(definition, f, variant == Variant::kQuery, relation_fields, label);
    // An archived query reads the assets from an archive table too: model "m1" becomes
    // "m1_@archive".
    const std::string table = model_id + (archive == "true" ? "_@archive" : "");
    std::vector<json::object> found;
    try {
      auto record_layout = layouts_->RecordLayout(project, definition);
      db::QueryOption q;
      q.filter = json::object{{"id", db::TextList(kept->second)}};
      q.project = read.projection;
      db::Holder rows{{}, record_layout.get()};
      db_->FindFilter(c, project, table, std::move(q), &rows);
      for (const auto& row : rows.rows) found.push_back(Selected(*record_layout, row));
    } catch (...) {
      logger::Errorf("查询表记录失败:%s", errors::Text(std::current_exception()));
      // One model whose layout or table cannot be read does not fail the page. Its records keep
      // the asset id in "tableData", and the other models are still joined.
      continue;
    }
    KeepAssets(found, model_id, read, f, relation_fields, j.assets);
  }
  // Department ids are collected only in the first variant with the department family asked, so
  // the projection passed here has at least "id" and "name".
  if (!j.assets.dept_ids.empty()) {
    j.depts = ReadById(*db_, c, project, entity::DeptSchema(), j.assets.dept_ids, f.department);
  }
  j.related = ReadRelated(*db_, c, project, j.assets.related_ids, f);

  Attach(page.records, j, f, variant == Variant::kQueryV2, relation_fields);
  return page;
}

}  // namespace table_record::store
