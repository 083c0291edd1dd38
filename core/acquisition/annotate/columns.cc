/*
 * Turns the property descriptions of a model document into flat column records and answers smaller
 * questions about the same document. ColumnsOf walks "schema"."properties" and hands each usable
 * property to Describe, which fills the fields that fit its type; ForEachRelationProperty and
 * LabelField start from the same PropertiesOf lookup. TextOf and PropertiesOf treat a member of
 * the wrong JSON type as absent, so an odd definition gives fewer columns or empty fields. Apart
 * from the constant table of system kinds, no state is kept.
 */
#include "core/acquisition/annotate/columns.h"

#include <array>
#include <cctype>

#include "lib/util/loose_values.h"

namespace acquisition::logic {

namespace {

json::array Texts(const std::vector<std::string>& list) {
  json::array out;
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

std::vector<std::string> TextsOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (!v || !v->is_array()) return {};
  // A list the conversion gives no value for ends up like a missing one: empty.
  return util::loose::InterfaceListToStringList(v->get_array()).value_or(std::vector<std::string>{});
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of UTF-8 text can be where char is signed.
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// The "key" of the first (or last) element of a "fields" list that has a text "key".
std::string FieldKey(const json::object& relate, bool last) {
  const json::value* fields = relate.if_contains("fields");
  if (!fields || !fields->is_array()) return {};
  std::string found;
  for (const auto& f : fields->get_array()) {
    if (!f.is_object()) continue;
    const json::string* key = TextOf(f.get_object(), "key");
    if (!key) continue;
    found = std::string(*key);
    if (!last) break;
  }
  return found;
}

std::string TextOr(const json::object& doc, std::string_view key) {
  const json::string* s = TextOf(doc, key);
  return s ? std::string(*s) : std::string();
}

// The branches exclude one another, and "select" is tested first: a select column of type "array"
// gets its enum lists but no relation fields.
ExcelColNameTypeExt Describe(std::string_view name, const json::object& prop, std::string_view type) {
  ExcelColNameTypeExt col;
  col.name = std::string(name);
  col.data_type = std::string(type);
  if (const json::value* need = prop.if_contains("need"); need && need->is_bool()) col.required = need->get_bool();
  col.field_type = TextOr(prop, "fieldType");
  if (col.field_type == "select") {
    col.enum1 = TextsOf(prop, "enum1");
    col.enum_title1 = TextsOf(prop, "enum_title1");
  } else if (type == "array" || type == "object") {
    const json::value* relate = prop.if_contains("relate");
    // A text "relateTo" takes precedence over a "relate" document. "Warning" gives relation
    // "warning", name field "desc" and field type "warning"; a text outside the table, say
    // "Asset", leaves both relation fields empty and only sets the field type to "asset".
    if (const json::string* relate_to = TextOf(prop, "relateTo")) {
      const SystemKind* kind = SystemKindOf(*relate_to);
      col.relate_to = kind ? std::string(kind->relation) : std::string();
      col.relate_name = kind ? std::string(kind->name_field) : std::string();
      col.field_type = Lower(*relate_to);
    } else if (relate && relate->is_object()) {
      const json::object& r = relate->get_object();
      // The related id also replaces the "fieldType" read above; without a text "id" that earlier
      // value stays.
      if (const json::string* id = TextOf(r, "id")) {
        col.relate_to = col.field_type = std::string(*id);
        col.relate_field = FieldKey(r, true);
      }
      const json::string* relate_name = TextOf(r, "relateName");
      // With no "relateName" the first field key stands in, while relate_field takes the last:
      // keys "a" and "b" give relate_name "a" and relate_field "b".
      col.relate_name = relate_name ? std::string(*relate_name) : FieldKey(r, false);
    } else {
      col.special_obj = col.field_type;
    }
  } else if (type == "number") {
    col.db_type = TextOr(prop, "dbType");
  } else if (type == "string") {
    col.format = TextOr(prop, "format");
    if (col.format == "custom") col.layout = TextOr(prop, "layout");
  }
  if (const json::value* unique = prop.if_contains("unique"); unique && unique->is_bool() && unique->get_bool()) {
    col.unique = true;
  }
  return col;
}

bool IsListField(const json::object& props, std::string_view key) {
  const json::value* prop = props.if_contains(key);
  if (!prop || !prop->is_object()) return false;
  const json::value* list = prop->get_object().if_contains("listFields");
  return list && list->is_bool() && list->get_bool();
}

}  // namespace

json::object ExcelColNameTypeExt::ToJson() const {
  return json::object{{"name", name},
                      {"type", data_type},
                      {"fieldType", field_type},
                      {"required", required},
                      {"relateTo", relate_to},
                      {"dbType", db_type},
                      {"format", format},
                      {"layout", layout},
                      {"relateName", relate_name},
                      {"specialObj", special_obj},
                      {"unique", unique},
                      {"isForeign", is_foreign},
                      {"relateField", relate_field},
                      {"enum1", Texts(enum1)},
                      {"enum_title1", Texts(enum_title1)}};
}

const SystemKind* SystemKindOf(std::string_view relate_to) {
  // The table is static because callers receive a pointer into it, which therefore stays valid
  // until the program ends. Matching is exact, so "user" finds nothing where "User" does.
  static const std::array<std::pair<std::string_view, SystemKind>, 6> kKinds = {{
      {"Node", {"node", "name"}},
      {"Model", {"model", "name"}},
      {"User", {"user", "name"}},
      {"Department", {"dept", "name"}},
      {"Role", {"role", "name"}},
      {"Warning", {"warning", "desc"}},
  }};
  for (const auto& [text, kind] : kKinds) {
    if (text == relate_to) return &kind;
  }
  return nullptr;
}

// The result points into the model, so it must not outlive the document or be used after a change
// to it; the same goes for TextOf.
const json::object* PropertiesOf(const json::object& model) {
  const json::value* schema = model.if_contains("schema");
  if (!schema || !schema->is_object()) return nullptr;
  const json::value* props = schema->get_object().if_contains("properties");
  return props && props->is_object() ? &props->get_object() : nullptr;
}

const json::string* TextOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_string() ? &v->get_string() : nullptr;
}

ColumnMap ColumnsOf(const json::object& model) {
  ColumnMap out;
  const json::object* props = PropertiesOf(model);
  if (!props) return out;
  for (const auto& [key, def] : *props) {
    if (!def.is_object()) continue;
    const json::object& prop = def.get_object();
    const json::string* type = TextOf(prop, "type");
    // A property without a text "type" gets no column at all.
    if (!type) continue;
    const json::string* own_key = TextOf(prop, "key");
    std::string name = own_key ? std::string(*own_key) : std::string(key);
    // The map key and the column's name can differ: property "a" with "key" "b" is filed under "b"
    // but keeps the name "a".
    out.insert_or_assign(std::move(name), Describe(key, prop, *type));
  }
  return out;
}

void ForEachRelationProperty(const json::object& model,
                             const std::function<void(std::string_view, const json::object&)>& f) {
  const json::object* props = PropertiesOf(model);
  if (!props) return;
  for (const auto& [key, def] : *props) {
    if (!def.is_object()) continue;
    const json::string* type = TextOf(def.get_object(), "type");
    if (type && (*type == "array" || *type == "object")) f(key, def.get_object());
  }
}

std::string LabelField(const json::object& model) {
  if (const json::string* show = TextOf(model, "showField"); show && !show->empty()) return std::string(*show);
  const json::object* props = PropertiesOf(model);
  const json::value* schema = model.if_contains("schema");
  // A non-null props proves that "schema" is present and a document, so the order of this test is
  // what allows schema to be dereferenced here and below.
  if (!props || !schema->get_object().contains("form")) return {};
  const json::value& form = schema->get_object().at("form");
  if (!form.is_array()) return {};
  for (const auto& entry : form.get_array()) {
    // Form entries that are not texts, or that name no property, are passed over and the search
    // goes on.
    if (entry.is_string() && IsListField(*props, entry.get_string())) return std::string(entry.get_string());
  }
  return {};
}

std::vector<std::string> FeaturesOf(const json::object& model) { return TextsOf(model, "function"); }

}  // namespace acquisition::logic
