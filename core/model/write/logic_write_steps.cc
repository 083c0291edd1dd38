// The steps the model writes share (see logic_write.h).
#include <algorithm>
#include <regex>

#include "core/model/errors.h"
#include "core/model/store/layout.h"
#include "core/model/write/logic_write.h"
#include "core/model/store/store.h"
#include "core/model/store/store_layouts.h"
#include "lib/db/query_option.h"
#include "lib/errors/steps.h"
#include "lib/entity/kinds.h"
#include "lib/entity/model_records.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/rules.h"
#include "core/role/face/role_edits.h"

namespace model::logic::write_flow {

namespace {

// Null for a missing member as well as for one of another kind, so callers treat both as no list.
// The pointer goes into `doc` and holds only while that member is left alone.
const json::array* ArrayAt(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_array() ? &v->get_array() : nullptr;
}

// Only a JSON true counts; the text "true" or the number 1 reads as false.
bool IsTrue(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

// Entries that are not texts never match.
bool Contains(const json::array& list, std::string_view text) {
  for (const auto& v : list) {
    if (v.is_string() && v.get_string() == text) return true;
  }
  return false;
}

// `first` followed by the entries of `old` it lacks; an old value that is not a list adds nothing.
json::array MergedList(json::array first, const json::value* old) {
  if (old && old->is_array()) {
    for (const auto& v : old->get_array()) {
      // The search runs over the growing result, so repeats inside the old list go too:
      // ["tags_t1"] with ["a", "tags_t1", "a"] gives ["tags_t1", "a"]. Entries that are not texts
      // are appended unchecked.
      if (!(v.is_string() && Contains(first, v.get_string()))) first.push_back(v);
    }
  }
  return first;
}

// NormalizeFields sets this flag on the copies it makes, and finds them by it on the next write.
bool IsI18nCopy(const json::object& field) { return IsTrue(field, "isI18n"); }

// "a #b" becomes "ab". Of the blanks only the space is taken out; tabs stay.
std::string WithoutBlanksAndHash(const std::string& key) {
  std::string out;
  for (char ch : key) {
    if (ch != ' ' && ch != '#') out += ch;
  }
  return out;
}

// Matched on the exact `config` text. The byte-array kind is not among these, in line with
// NormalizeFields, which types such a field and makes no copies.
bool HasLanguageCopies(const json::object& field) {
  const std::string kind = TextAt(field, "config");
  return kind == "文本" || kind == "表格" || kind == "选择器";
}

bool IsShowFieldCandidate(const json::object& field) {
  const std::string kind = TextAt(field, "config");
  return kind == "时间" || kind == "数字" || kind == "选择器" || kind == "文本" || kind == "编号" || kind == "时间2";
}

}  // namespace

bool HasEntries(const json::object& doc, std::string_view key) {
  const json::object* o = ObjectAt(doc, key);
  return o && !o->empty();
}

std::string CatalogID(const json::object& doc) {
  const json::value* v = doc.if_contains("catalog");
  if (v && v->is_string()) return std::string(v->get_string());
  if (v && v->is_object()) return TextAt(v->get_object(), "id");
  return {};
}

void DecodeDefinition(const json::object& doc) {
  // Both results are discarded: the calls are made for the exception a member of the wrong kind
  // raises.
  entity::TableSchema().ToEntity(doc);
  entity::TableFunctionSchemaStruct().Normalize(doc);
}

std::optional<std::vector<std::string>> Languages(const json::value* language_type) {
  // Nothing returned means copies are off. When they are on but the list is missing or cannot be
  // read as texts, the result is an empty list, and NormalizeFields then drops old copies and
  // makes none.
  if (!language_type || !language_type->is_object() || !IsTrue(language_type->get_object(), "checked")) {
    return std::nullopt;
  }
  std::vector<std::string> codes;
  if (const json::array* list = ArrayAt(language_type->get_object(), "languages")) {
    if (auto texts = util::loose::InterfaceListToStringList(*list)) codes = std::move(*texts);
  }
  return codes;
}

TagList TagsByID(const json::value* device, const json::value* computed) {
  TagList out;
  // The device block goes first so that a computed data point overwrites it while keeping its
  // place: device t1, t2 and computed t2, t3 give t1, the computed t2, t3.
  for (const json::value* block : {device, computed}) {
    if (!block || !block->is_object()) continue;
    const json::array* tags = ArrayAt(block->get_object(), "tags");
    if (!tags) continue;
    for (const auto& tag : *tags) {
      if (!tag.is_object()) continue;
      const std::string id = TextAt(tag.get_object(), "id");
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == id; });
      if (it != out.end()) {
        it->second = tag.get_object();
      } else {
        out.emplace_back(id, tag.get_object());
      }
    }
  }
  return out;
}

// This key names the display property among the built-in fields, in the field groups and as a
// record column, so changing its form would orphan those already stored.
std::string DisplayKey(const std::string& id) { return "tags_" + id; }

static const json::object* ShowSetting(const json::object& tag) { return ObjectAt(tag, "showInTableSetting"); }

bool ShownInTable(const json::object& tag) {
  const json::object* s = ShowSetting(tag);
  return s && IsTrue(*s, "showInTable");
}

bool ShowsSelectField(const json::object& tag) {
  const json::object* s = ShowSetting(tag);
  return s && !TextAt(*s, "selectFieldKey").empty();
}

json::object DisplayProperty(const std::string& id, const json::object& tag) {
  const json::object* setting = ShowSetting(tag);
  const json::object* own = setting ? ObjectAt(*setting, "fieldSchema") : nullptr;
  json::object p;
  if (own && !own->empty()) {
    // Copied deeply, since the key and title set below must not show up in the data point's own
    // field definition.
    p = util::loose::DeepCopy(*own).as_object();
  } else {
    // With `need` false and `listFields` true, BuildBuiltIn puts this field in the form and the
    // list columns but not among the required ones.
    p = json::object{{"canOrder", false},     {"config", "文本"},       {"createShow", false},
                     {"descriptionType", "tooltip"}, {"editShow", false}, {"field", json::object()},
                     {"fieldType", "input"},  {"fixedField", false},    {"invalid", false},
                     {"isShowField", true},   {"listFields", true},     {"need", false},
                     {"textContent", "text"}, {"textType", "input"},    {"type", "string"},
                     {"schemaHide", true}};
  }
  // Set last, so they win over a key or title in the data point's own definition: id "t1" named
  // "温度" gives "tags_t1" titled "温度".
  p["key"] = DisplayKey(id);
  p["title"] = TextAt(tag, "name");
  return p;
}

BuiltIn BuildBuiltIn(const json::object& fields) {
  BuiltIn b;
  const auto add = [&](const std::string& key, const json::value& field) {
    b.form.emplace_back(key);
    const json::object* f = field.is_object() ? &field.get_object() : nullptr;
    if (f && IsTrue(*f, "need")) b.required.emplace_back(key);
    if (f && IsTrue(*f, "listFields")) b.list_fields.emplace_back(key);
    b.properties[key] = field;
  };
  // These two enter all three lists whatever their own flags say. Fields {"x", "id", "name"}, with
  // x needed but not listed, give form and required ["name", "id", "x"] and list fields ["name",
  // "id"].
  for (const char* fixed : {"name", "id"}) {
    if (const json::value* v = fields.if_contains(fixed)) {
      b.form.emplace_back(fixed);
      b.required.emplace_back(fixed);
      b.list_fields.emplace_back(fixed);
      b.properties[fixed] = *v;
    }
  }
  for (const auto& [key, field] : fields) {
    // The two fixed keys were added above and would otherwise appear twice; a null field is left
    // out of the lists and the properties.
    if (key == "name" || key == "id" || field.is_null()) continue;
    add(std::string(key), field);
  }
  return b;
}

json::object MergeBuiltIn(json::object group, const json::object& fields) {
  BuiltIn b = BuildBuiltIn(fields);
  // An empty group has no entries to keep, so it becomes a complete group with its own name, title
  // and type.
  if (group.empty()) {
    return json::object{{"properties", std::move(b.properties)},
                        {"form", std::move(b.form)},
                        {"listFields", std::move(b.list_fields)},
                        {"required", std::move(b.required)},
                        {"type", "object"},
                        {"name", "modelProperties"},
                        {"title", "模型属性"},
                        {"key", "modelProperties"}};
  }
  if (json::value* props = group.if_contains("properties"); props && props->is_object()) {
    // A field already under the key is replaced, so the built-in definition wins over the group's
    // own.
    for (const auto& [key, field] : fields) props->get_object()[key] = field;
  }
  // Built-in entries come first and the group's own follow in their order, less those already
  // present: built-in ["tags_t1"] and form ["a", "b"] give ["tags_t1", "a", "b"].
  json::array form = MergedList(std::move(b.form), group.if_contains("form"));
  json::array list_fields = MergedList(std::move(b.list_fields), group.if_contains("listFields"));
  json::array required = MergedList(std::move(b.required), group.if_contains("required"));
  group["form"] = std::move(form);
  group["listFields"] = std::move(list_fields);
  group["required"] = std::move(required);
  return group;
}

json::object RemoveBuiltIn(json::object group, const std::vector<std::string>& keys) {
  const auto removed = [&](const json::value& v) {
    return v.is_string() && std::find(keys.begin(), keys.end(), std::string(v.get_string())) != keys.end();
  };
  if (json::value* props = group.if_contains("properties"); props && props->is_object()) {
    for (const auto& key : keys) props->get_object().erase(key);
  }
  for (const char* list : {"form", "listFields", "required"}) {
    // The list is built anew and set even if the group had none, so all three exist afterwards.
    // Removing "tags_t1" from ["tags_t1", "a", "a"] leaves ["a"].
    json::array kept;
    if (const json::array* old = ArrayAt(group, list)) {
      for (const auto& v : *old) {
        if (removed(v) || (v.is_string() && Contains(kept, v.get_string()))) continue;
        kept.push_back(v);
      }
    }
    group[list] = std::move(kept);
  }
  return group;
}

void NormalizeFields(json::object& group, const FieldRules& rules) {
  json::value* props_value = group.if_contains("properties");
  // A group without a property document has no keys to normalise and is left as it is.
  if (!props_value || !props_value->is_object()) return;
  json::object& props = props_value->get_object();

  // The keys are gathered first and moved in a second loop, because erasing and inserting while
  // walking `props` would upset the iteration.
  std::vector<std::string> moved;
  for (const auto& [key, field] : props) {
    if (!field.is_object()) continue;
    // The key is recorded as it stands before the cleaning below.
    if (rules.candidates && IsShowFieldCandidate(field.get_object())) rules.candidates->emplace_back(key);
    if (IsI18nCopy(field.get_object()) || WithoutBlanksAndHash(std::string(key)) != key) {
      moved.emplace_back(key);
    }
  }
  for (const auto& key : moved) {
    // Taken out before the erase, which destroys the stored field.
    json::value field = props.at(key);
    props.erase(key);
    // An old language copy is not put back; the loop below makes it anew from its base field, so a
    // language switched off leaves no copy behind. A field already under the cleaned key is
    // replaced.
    if (!IsI18nCopy(field.get_object())) props[WithoutBlanksAndHash(key)] = std::move(field);
  }

  // Matches "12", "12." and "1.5", but not "1a" or ".5". Static, so the pattern is compiled once.
  static const std::regex kNumericKey(R"(^\d+\.?\d*$)");
  // Copies wait here until the loop ends: inserting them at once would change `props` while it is
  // walked and could have copies visited as fields.
  std::vector<std::pair<std::string, json::value>> copies;
  for (auto& [key_view, field] : props) {
    const std::string key(key_view);
    // Tested after the cleaning, so "1 2" is refused as "12", and before the kind of the value is
    // looked at, so the key of a member that is not a document is checked too.
    if (std::regex_match(key, kNumericKey)) throw errors::New400ErrResponse(codes::kNumericFieldKey, {{"id", key}}, "");
    if (util::rules::HasIllegealSchema(key)) throw errors::New400ErrResponse(codes::kBadFieldKey, {{"id", key}}, "");
    if (!field.is_object()) continue;
    json::object& f = field.get_object();
    // Only an `id` field that is present is checked; a schema without one passes.
    if (rules.check_id_field && key == "id" && TextAt(f, "type") != "string") {
      throw errors::New400Response(codes::kNoModelID, "表id字段不存在或非字符串");
    }
    if (TextAt(f, "config") == "字节数组") {
      // A byte array is text in the definition, while `dbType` carries the kind meant for the
      // column.
      f["type"] = "string";
      f["dbType"] = "bytes";
    } else if (rules.languages && HasLanguageCopies(f) && !IsI18nCopy(f)) {
      // Field "a" with the codes "en" and "fr" gains "a_en" and "a_fr". They are never required
      // nor shown in the create and edit forms, so a record may leave them empty.
      for (const auto& code : *rules.languages) {
        json::object copy = util::loose::DeepCopy(f).as_object();
        const std::string name = key + "_" + code;
        copy["key"] = name;
        copy["need"] = false;
        copy["createShow"] = false;
        copy["editShow"] = false;
        copy["isI18n"] = true;
        copies.emplace_back(name, std::move(copy));
      }
    }
  }
  // A field already under a copy's name is replaced.
  for (auto& [name, copy] : copies) props[name] = std::move(copy);
}

void NormalizeGroups(json::object& definition, const std::vector<std::string>* languages, json::object* doc) {
  for (const char* group : {"schema", "draft"}) {
    // An empty or missing group is skipped, so it is not added to `doc` either.
    if (!HasEntries(definition, group)) continue;
    // Worked on as a copy: if a key is refused midway, `definition` and `doc` keep this group as
    // it was.
    json::object g = *ObjectAt(definition, group);
    NormalizeFields(g, {languages, nullptr, std::string_view(group) == "schema"});
    if (doc) (*doc)[group] = g;
    definition[group] = std::move(g);
  }
}

void CheckLayouts(const Deps& deps, const json::object& definition, bool with_asset_table) {
  const entity::IdentifierLimit limit = deps.store->ColumnLimit();
  // The layout built is discarded; only a failure matters, and it is raised under the code of the
  // table concerned. The limit comes from the store, so names are checked against the engine in
  // use.
  errors::WithCode(codes::kRecordTableMigration, [&] { return layout::RecordTable(definition, limit); });
  if (with_asset_table)
    errors::WithCode(codes::kAssetTableMigration, [&] { return layout::AssetRecordTable(definition, limit); });
}

bool DropChangedColumns(const Deps& deps, const std::string& project, const std::string& model_id,
                        const json::object& stored_schema, const json::object& new_schema) {
  const json::object* stored = ObjectAt(stored_schema, "properties");
  // Without stored fields there is no column to drop.
  if (!stored) return false;
  bool dropped = false;
  const json::object* current = ObjectAt(new_schema, "properties");
  for (const auto& [key, field] : *stored) {
    // No field owns the record key.
    if (key == "id" || !field.is_object()) continue;
    const json::value* type = field.get_object().if_contains("type");
    // A stored field without a type text cannot be compared, so its column is left alone.
    if (!type || !type->is_string()) continue;
    // Null when the field is gone. If the new group has no properties at all, this holds for every
    // stored field, and each typed one except `id` loses its column.
    const json::value* now = current ? current->if_contains(key) : nullptr;
    const json::value* now_type = now && now->is_object() ? now->get_object().if_contains("type") : nullptr;
    // The same type text means no change, even when other parts of the field differ.
    if (now_type && now_type->is_string() && now_type->get_string() == type->get_string()) continue;
    // A column that changes kind keeps its values: the store converts it.
    if (now && layout::FieldColumn(key, field) && layout::FieldColumn(key, *now)) continue;
    // Caught per column: the row is already written, so a failed drop is logged and the remaining
    // columns still get their turn. The answer is true as soon as one drop succeeded.
    try {
      deps.store->layouts().DropRecordColumn(project, model_id, key);
      dropped = true;
    } catch (const std::exception& e) {
      logger::Errorf("删除列失败 %s", std::string(e.what()));
    }
  }
  return dropped;
}

void CarryRoleEntries(const Deps& deps, const Settings& settings, const ctx::Context& c, const std::string& project,
                      const std::string& old_id, const std::string& new_id) {
  // Without the role service there are no entries to carry over, and the new id stands without
  // this step.
  if (!deps.role_edits) return;
  db::QueryOption q;
  // Asks for each column of the role table by name.
  for (const auto& column : entity::RoleSchema().Table().columns) q.project[column.name] = 1;
  std::vector<json::object> roles;
  deps.role_edits->Query(c, project, settings.root_user, std::move(q), &roles);
  for (const auto& role : roles) {
    const json::array* entries = ArrayAt(role, "permission");
    // Roles that do not list the old id itself as an entry are passed over without an update.
    if (!entries || !Contains(*entries, old_id)) continue;
    json::array rewritten;
    for (const auto& entry : *entries) {
      if (!entry.is_string()) {
        // Entries that are not texts keep their place, since the whole list is written back.
        rewritten.push_back(entry);
        continue;
      }
      const std::string text(entry.get_string());
      const size_t dot = text.find('.');
      // Compared up to the first dot, or whole when there is none, so longer ids with the same
      // beginning are not caught: from "m1" to "m2", ["m1", "m1.edit", "m10"] becomes ["m2",
      // "m2.edit", "m10"].
      if (text.substr(0, dot) == old_id) {
        rewritten.emplace_back(new_id + (dot == std::string::npos ? "" : text.substr(dot)));
      } else {
        rewritten.push_back(entry);
      }
    }
    // Each role is its own update: a failure partway leaves the earlier roles already renamed.
    deps.role_edits->Update(c, project, "", "service", TextAt(role, "id"), settings.root_user,
                            json::object{{"permission", std::move(rewritten)}});
  }
}

void RethrowWithField(std::exception_ptr err, const std::string& field) {
  try {
    // Rethrown to recover its type. Only a ResponseError gets the field, with its other parts
    // kept; any other exception passes on unchanged. `err` must hold an exception, since
    // rethrowing an empty pointer is undefined.
    std::rethrow_exception(err);
  } catch (const errors::ResponseError& e) {
    auto fields = e.fields();
    fields.field = field;
    throw errors::ResponseError(std::move(fields));
  }
}

}  // namespace model::logic::write_flow
