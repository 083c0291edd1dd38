/*
 * Turns model definitions, which are JSON documents, into table descriptions: columns, keys and
 * indexes for a model's own records, for the per-asset rows and for the model collection itself.
 * Each table function collects columns in a LayoutBuilder, finishes through Build, which turns a
 * layout complaint into a 400 answer, and then appends the indexes it needs. FieldColumn decides
 * the column of one schema property, and RecordTable joins those columns with the fixed ones.
 * RequestModelRow goes further: it first rewrites the caller's document so that its values fit the
 * columns, then returns the layout together with the row. Nothing is kept between calls.
 */
#include "core/model/store/layout.h"

#include <array>

#include "core/model/errors.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace model::layout {

namespace layout_detail {

using entity::Column;
using entity::ColumnType;
using entity::ValueKind;

// The database type is derived from the value kind, so the two cannot disagree. Callers set key,
// fill and null behaviour on the returned column.
Column Member(std::string name, ValueKind kind, std::string comment, bool omit_empty = false) {
  Column c;
  c.name = std::move(name);
  c.value_kind = kind;
  c.type = entity::LayoutBuilder::TypeOf(kind);
  c.comment = std::move(comment);
  c.omit_empty = omit_empty;
  return c;
}

// Callers pass size 24 for the key of the fixed collections, and 0 for record tables and for an
// "id" that comes from the feature list.
Column Key(std::string comment, int size) {
  Column c = Member("id", ValueKind::kText, std::move(comment));
  c.primary_key = true;
  c.not_null = true;
  c.size = size;
  return c;
}

// Insertion fills the column in either case; `every_write` adds updates. So createTime passes
// false and keeps its first value, while modifyTime passes true.
Column Filled(Column c, bool every_write) {
  c.fill_on_insert = true;
  c.fill_on_update = every_write;
  return c;
}

// The layout, or 400 / 120200029 with the builder's complaint.
entity::TableDesc Build(const entity::LayoutBuilder& b, entity::IdentifierLimit limit) {
  // Only LayoutError becomes a client error; other exceptions pass through unchanged.
  try {
    return b.Build(limit);
  } catch (const entity::LayoutError& e) {
    throw errors::New400Response(model::codes::kLayoutFailed, "动态建表失败 %v", std::string(e.what()));
  }
}

// The result points into `definition` and lives no longer than it. A missing or non-object
// "schema" or "properties" gives null, and RecordTable then builds the fixed columns alone.
const json::object* Properties(const json::object& definition) {
  const json::value* schema = definition.if_contains("schema");
  if (!schema || !schema->is_object()) return nullptr;
  const json::value* props = schema->get_object().if_contains("properties");
  return props && props->is_object() ? &props->get_object() : nullptr;
}

// On success `out` views the string inside `def`, without a copy; on failure it is left untouched.
bool IsText(const json::object& def, std::string_view key, std::string_view* out = nullptr) {
  const json::value* v = def.if_contains(key);
  if (!v || !v->is_string()) return false;
  if (out) *out = v->get_string();
  return true;
}

// The first of "dbType", "format" and "createForm" that is present decides, even when its answer
// is no column. For example, {"dbType": "bytes", "format": "date"} gives kBytes, and the format is
// not looked at. A "dbType" that is not a string counts as absent.
std::optional<ValueKind> StringFieldKind(const json::object& def, bool* auto_create) {
  std::string_view db_type;
  if (IsText(def, "dbType", &db_type)) {
    if (db_type == "bytes") return ValueKind::kBytes;
    return std::nullopt;
  }
  // Presence alone settles it: a format outside the four, or one that is not a string, leaves the
  // field without a column instead of falling back to text.
  if (const json::value* format = def.if_contains("format")) {
    static constexpr std::array<std::string_view, 4> kTimeFormats = {"date", "time", "datetime", "custom"};
    for (auto f : kTimeFormats) {
      if (format->is_string() && format->get_string() == f) return ValueKind::kOptTime;
    }
    return std::nullopt;
  }
  if (const json::value* form = def.if_contains("createForm")) {
    if (form->is_string() && form->get_string() == "autoCreate") {
      *auto_create = true;
      // The flag travels back to FieldColumn, which turns it into fill_on_insert.
      return ValueKind::kOptTime;
    }
    return std::nullopt;
  }
  return ValueKind::kText;
}

// The text column of each listed feature, the feature "id" as the text key; whether it
// was there. `present` limits the features to the keys a document carries.
bool AddFeatures(entity::LayoutBuilder& b, const json::value* features, const json::object* present) {
  // Without a feature array the answer is false, which tells the caller to add a key column of its
  // own.
  bool has_id = false;
  if (!features || !features->is_array()) return false;
  for (const auto& f : features->get_array()) {
    if (!f.is_string()) continue;
    std::string name(f.get_string());
    // Only the key's presence counts here, not its value.
    if (present && !present->contains(name)) continue;
    if (name == "id") {
      has_id = true;
      b.Add(Key("id", 0));
    } else {
      b.Add(Member(name, ValueKind::kText, name, true));
    }
  }
  // False also covers an "id" that is listed but not in `present`, so RequestModelRow, which must
  // tell the two cases apart, looks through the list itself.
  return has_id;
}

// The fixed columns of the model collection after `function` and the key.
void AddModelColumns(entity::LayoutBuilder& b, ValueKind order_kind) {
  // Only the kind of `order` varies: the stored layout takes a float, a request takes the kind of
  // the value it carries.
  b.Add(Member("creator", ValueKind::kText, "创建者", true))
      .Add(Member("catalog", ValueKind::kText, "所属目录"))
      .Add(Member("title", ValueKind::kText, "标题"))
      .Add(Member("showField", ValueKind::kText, "显示字段"))
      .Add(Member("icon", ValueKind::kText, "图标"))
      .Add(Member("schema", ValueKind::kJsonObject, "字段配置"))
      .Add(Member("draft", ValueKind::kJsonObject, "draft"))
      .Add(Member("i18nProp", ValueKind::kJsonObject, "i18nProp"))
      .Add(Member("languageType", ValueKind::kJsonObject, "languageType"))
      .Add(Member("permission", ValueKind::kJsonObject, "权限配置"))
      .Add(Member("defaultProperties", ValueKind::kJsonObject, "内置字段配置"))
      .Add(Member("order", order_kind, "排序"))
      .Add(Filled(Member("createTime", ValueKind::kTime, "创建时间"), false));
}

// These are the same six names that AddModelColumns declares as kJsonObject. A new object column
// belongs here too, or a null sent for it would reach the row as null instead of an empty object.
constexpr std::string_view kDocumentKeys[] = {"schema",     "draft",   "i18nProp", "languageType",
                                              "permission", "defaultProperties"};

// The kind of the `order` member: the kind of the document's value, a float when absent.
ValueKind OrderKind(const json::value* v) {
  // After these tests only an array is left, which is kept as JSON text.
  if (!v || v->is_null() || v->is_number()) return ValueKind::kFloat;
  if (v->is_string()) return ValueKind::kText;
  if (v->is_bool()) return ValueKind::kBool;
  if (v->is_object()) return ValueKind::kJsonObject;
  return ValueKind::kJsonText;
}

// A field marked unique whose column holds one plain value (texts, times, numbers): lists,
// documents and relations keep their read-before check only.
bool HoldsUniqueValues(const json::value& definition, const Column& column) {
  // The definition is read as an object unchecked: RecordTable calls this only after FieldColumn
  // gave a column, which it does for objects alone.
  const json::object& def = definition.get_object();
  const json::value* unique = def.if_contains("unique");
  // Only a boolean true marks the field; the text "true" or the number 1 does not.
  if (!unique || !unique->is_bool() || !unique->get_bool()) return false;
  std::string_view type;
  // Lists and objects are stored in text columns, so the column kind could not tell them from
  // plain texts; the declared type has to.
  if (!IsText(def, "type", &type) || type == "array" || type == "object" || type == "boolean") return false;
  return column.value_kind != ValueKind::kBytes;
}

}  // namespace layout_detail

using namespace layout_detail;

// Entries are compared exactly, and those that are not strings are skipped. The removal of a model
// uses this to decide on its device part.
bool HasFeature(const json::object& definition, std::string_view feature) {
  const json::value* list = definition.if_contains("function");
  if (!list || !list->is_array()) return false;
  for (const auto& f : list->get_array()) {
    if (f.is_string() && f.get_string() == feature) return true;
  }
  return false;
}

// Null stands for a missing list and for a "function" of another type alike; an empty array is
// still a list.
const json::value* Features(const json::object& definition) {
  const json::value* f = definition.if_contains("function");
  return f && f->is_array() ? f : nullptr;
}

// An empty result means that the field gets no column: the definition is not an object, has no
// text "type", or has a type or string format that is not supported. RecordTable skips such fields
// without an error.
std::optional<entity::Column> FieldColumn(std::string_view key, const json::value& definition) {
  if (!definition.is_object()) return std::nullopt;
  const json::object& def = definition.get_object();
  std::string_view type;
  if (!IsText(def, "type", &type)) return std::nullopt;
  std::string_view title;
  std::string comment = IsText(def, "title", &title) ? std::string(title) : std::string();
  bool auto_create = false;
  std::optional<ValueKind> kind;
  if (type == "array" || type == "object") {
    kind = ValueKind::kText;
  } else if (type == "boolean") {
    kind = ValueKind::kBool;
  } else if (type == "number") {
    std::string_view db_type;
    // Only the exact text "Double" gives a float; a number with another "dbType", or with none,
    // becomes an integer.
    kind = IsText(def, "dbType", &db_type) && db_type == "Double" ? ValueKind::kFloat : ValueKind::kInt;
  } else if (type == "string") {
    kind = StringFieldKind(def, &auto_create);
  }
  if (!kind) return std::nullopt;
  // The kinds made here fall into two groups: texts, bytes and times are omitted when empty, while
  // numbers and booleans read null as null, so that 0 and false stay distinct from no value.
  const bool omit = *kind == ValueKind::kText || *kind == ValueKind::kBytes || *kind == ValueKind::kOptTime;
  Column c = Member(std::string(key), *kind, std::move(comment), omit);
  c.fill_on_insert = auto_create;
  c.null_reads_null = *kind == ValueKind::kInt || *kind == ValueKind::kFloat || *kind == ValueKind::kBool;
  return c;
}

// Columns follow the order of the schema's properties, then come the key and the fixed columns the
// model did not define itself.
entity::TableDesc RecordTable(const json::object& definition, entity::IdentifierLimit limit) {
  const json::value* id = definition.if_contains("id");
  const std::string table = id && id->is_string() ? std::string(id->get_string()) : std::string();
  entity::LayoutBuilder b(table);
  bool has_creator = false;
  bool has_connect_time = false;
  std::vector<entity::Index> unique;
  if (const json::object* props = Properties(definition)) {
    for (const auto& [key, def] : *props) {
      auto column = FieldColumn(key, def);
      if (!column) continue;
      // The key column is added after the loop, so a property "id" must not add a second one.
      if (key == "id") continue;
      // Set only once the field has a column: a "creator" whose definition gives none still gets
      // the fixed column below.
      has_creator = has_creator || key == "creator";
      has_connect_time = has_connect_time || key == "connectTime";
      if (HoldsUniqueValues(def, *column)) {
        // Empty texts are no value: they never collide.
        const bool text = column->type == entity::ColumnType::kText;
        // The index copies the column's name, so this has to come before the column is moved into
        // the builder.
        unique.push_back(entity::Index{UniqueFieldIndex(table, key), true, {{column->name, false}}, text});
      }
      b.Add(std::move(*column));
    }
  }
  b.Add(Key("唯一标识", 0));
  if (!has_creator) b.Add(Member("creator", ValueKind::kText, "创建者", true));
  if (!has_connect_time) b.Add(Member("connectTime", ValueKind::kTime, "通信时间"));
  b.Add(Filled(Member("createTime_default", ValueKind::kTime, "创建时间", true), false));
  entity::TableDesc desc = Build(b, limit);
  // The database keeps each unique field's values apart, whatever writers race.
  desc.indexes.insert(desc.indexes.end(), unique.begin(), unique.end());
  // Every write of a device record asks whether another record holds its name.
  const entity::Column* name = desc.FindColumn("name");
  const bool device = HasFeature(definition, "device");
  // The unique indexes are already in place at this point, so a device model whose `name` is
  // unique gets no second index on it.
  if (device && name != nullptr && desc.IndexesOf("name").empty()) {
    desc.indexes.push_back(entity::Index{DeviceNameIndex(table), false, {{"name", false}}, true});
  }
  // Set even when no field is unique at the moment.
  desc.owned_index_prefix = kUniqueFieldIndexPrefix;
  return desc;
}

namespace {

// `prefix` and FNV-1a over "table/field" in hex: short and stable, as index names share
// one namespace per schema and have a length limit.
std::string HashedIndexName(std::string_view prefix, std::string_view table, std::string_view field) {
  // The constants are part of every name made here: with other values, the same table and field
  // would get another index name than the one existing tables carry.
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&](std::string_view s) {
    // Reading bytes as unsigned keeps the hash the same whether or not plain char is signed, which
    // matters for field names outside ASCII.
    for (unsigned char ch : s) {
      h ^= ch;
      h *= 1099511628211ull;
    }
  };
  mix(table);
  // The separator keeps table "ab" with field "c" apart from table "a" with field "bc"; joined
  // directly, both would hash "abc".
  mix("/");
  mix(field);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(prefix);
  // Sixteen digits, highest first, with leading zeros kept, so each name is exactly 16 characters
  // longer than its prefix.
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xf];
  return name;
}

}  // namespace

std::string UniqueFieldIndex(std::string_view table, std::string_view field) {
  return HashedIndexName(kUniqueFieldIndexPrefix, table, field);
}

std::string DeviceNameIndex(std::string_view table) { return HashedIndexName("dvn_", table, "name"); }

// The per-asset rows are read, replaced and deleted by their model and asset.
entity::TableDesc WithAssetIndex(entity::TableDesc desc) {
  // The index is not unique: one asset may have many rows.
  desc.indexes.push_back(entity::Index{kAssetIndex, false, {{"tableInfo", false}, {"tableData", false}}, false});
  return desc;
}

entity::TableDesc AssetRecordTable(const json::object& definition, entity::IdentifierLimit limit) {
  entity::LayoutBuilder b("table_record");
  // A listed "id" feature already serves as the key; a second key column is added only without it.
  if (!AddFeatures(b, Features(definition), nullptr)) b.Add(Key("唯一标识", 24));
  b.Add(Member("name", ValueKind::kText, "名称", true))
      .Add(Member("tableInfo", ValueKind::kText, "关联表", true))
      .Add(Member("tableData", ValueKind::kText, "关联资产", true));
  return WithAssetIndex(Build(b, limit));
}

// Describes the same "table_record" table as AssetRecordTable, but with the users and times of
// creation and change in place of `name`.
entity::TableDesc AcquisitionAssetRecordTable(const json::object& definition, entity::IdentifierLimit limit) {
  entity::LayoutBuilder b("table_record");
  if (!AddFeatures(b, Features(definition), nullptr)) b.Add(Key("唯一标识", 24));
  b.Add(Member("creator", ValueKind::kText, "创建者", true))
      .Add(Member("modifyUser", ValueKind::kText, "修改者", true))
      .Add(Filled(Member("modifyTime", ValueKind::kOptTime, "修改时间", true), true))
      .Add(Filled(Member("createTime", ValueKind::kOptTime, "创建时间", true), false))
      .Add(Member("tableInfo", ValueKind::kText, "关联表", true))
      .Add(Member("tableData", ValueKind::kText, "关联资产", true));
  return WithAssetIndex(Build(b, limit));
}

// The layout of a stored model: each listed feature has its column, whereas RequestModelRow
// includes only the features the document carries.
entity::TableDesc ModelRow(const json::value* features, entity::IdentifierLimit limit) {
  entity::LayoutBuilder b("table");
  const bool has_id = AddFeatures(b, features, nullptr);
  b.Add(Member("function", ValueKind::kText, "功能"));
  if (!has_id) b.Add(Key("唯一标识", 24));
  AddModelColumns(b, ValueKind::kFloat);
  entity::TableDesc desc = Build(b, limit);
  // The collection keeps the title index of its fixed kind: one title per catalog.
  if (const auto* title = entity::TableSchema().Table().FindIndex(entity::kModelTitleIndex)) {
    desc.indexes.push_back(*title);
  }
  return desc;
}

// Changes `data` in place, so the caller's document is different afterwards. The values must be
// settled before the layout is built, because the kind of `order` and the set of feature columns
// are read from them.
DynamicRow RequestModelRow(json::object& data, const json::object& definition, entity::IdentifierLimit limit) {
  const json::value* features = Features(definition);
  bool lists_id = false;
  if (features) {
    for (const auto& f : features->get_array()) {
      if (!f.is_string()) continue;
      lists_id = lists_id || f.get_string() == "id";
      json::value* v = data.if_contains(f.get_string());
      if (v == nullptr) continue;
      // Feature columns hold text: null becomes an empty text, a string stays, and any other value
      // is written out as JSON, so the number 5 becomes "5".
      if (v->is_null()) {
        *v = "";
      } else if (!v->is_string()) {
        *v = json::string(json::Marshal(*v));
      }
    }
  }
  entity::LayoutBuilder b("table");
  AddFeatures(b, features, &data);
  // A feature "id" replaces the key column; without its value the row has no key at all.
  if (lists_id && !data.contains("id")) b.Add(Member("id", ValueKind::kNone, "id"));
  // A feature list is stored as JSON text; without a list the column is plain text.
  b.Add(Member("function", features ? ValueKind::kJsonText : ValueKind::kText, "功能"));
  if (!lists_id) b.Add(Key("唯一标识", 24));
  // A catalog that is neither null nor text, such as an object, is dropped from the document, as
  // its column holds text.
  if (const json::value* catalog = data.if_contains("catalog"); catalog && !catalog->is_null() && !catalog->is_string()) {
    data.erase("catalog");
  }
  for (auto key : kDocumentKeys) {
    // A key that is absent stays absent; only an explicit null becomes an empty object.
    if (json::value* v = data.if_contains(key); v && v->is_null()) *v = json::object();
  }
  if (json::value* order = data.if_contains("order"); order && order->is_null()) *order = 0.0;
  AddModelColumns(b, OrderKind(data.if_contains("order")));
  Layout layout = std::make_shared<const entity::TableDesc>(Build(b, limit));
  // The row is read by the layout just built, and both are returned together so that the caller
  // can interpret its columns.
  return DynamicRow{layout, entity::RowFromJson(*layout, data)};
}

}  // namespace model::layout
