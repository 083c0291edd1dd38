/*
 * Turns a model's schema document into column descriptions and uses such descriptions to format
 * the filter of a flow's table query. ColumnsOfModel does the reading, on a document that
 * GetTableSchemaColsNameMap takes from the table cache. FormatTableDataFilter finds the filter
 * inside the settings and passes it on with the columns. A document that lacks an expected level
 * gives an empty map or is left as it is, without an error.
 */
#include "core/flow/data/columns.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "lib/cache/table_cache.h"
#include "lib/util/loose_values.h"

namespace flow::logic {

namespace {

const json::value* Member(const json::object& doc, std::string_view key) { return doc.if_contains(key); }

// Gives an empty text both for a missing key and for a value of another type; IsText tells these
// apart from a stored empty text.
std::string Text(const json::object& doc, std::string_view key) {
  const json::value* v = Member(doc, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool IsText(const json::object& doc, std::string_view key) {
  const json::value* v = Member(doc, key);
  return v && v->is_string();
}

// A value that is no array, or an array the conversion gives no result for, becomes an empty list.
std::vector<std::string> Texts(const json::object& doc, std::string_view key) {
  const json::value* v = Member(doc, key);
  if (!v || !v->is_array()) return {};
  return util::loose::InterfaceListToStringList(v->get_array()).value_or(std::vector<std::string>());
}

// Handles three shapes in this order: a "relateTo" text, a "relate" object, and neither, in which
// case "fieldType" goes to special_obj.
void DescribeRelation(const json::object& p, Column& col) {
  struct Kind {
    std::string_view relate_to, relate_name;
  };
  static const std::map<std::string_view, Kind> kKinds = {
      {"Node", {"node", "name"}}, {"Model", {"model", "name"}}, {"User", {"user", "name"}},
      {"Department", {"dept", "name"}}, {"Role", {"role", "name"}}, {"Warning", {"warning", "desc"}}};
  // "Department" gives relate_to "dept", relate_name "name" and field_type "department". The
  // lookup is case-sensitive, and a name outside the table sets field_type alone.
  if (IsText(p, "relateTo")) {
    const std::string to = Text(p, "relateTo");
    if (const auto it = kKinds.find(to); it != kKinds.end()) {
      col.relate_to = it->second.relate_to;
      col.relate_name = it->second.relate_name;
    }
    col.field_type = to;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(col.field_type.begin(), col.field_type.end(), col.field_type.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    return;
  }
  const json::value* relate = Member(p, "relate");
  if (!relate || !relate->is_object()) {
    col.special_obj = Text(p, "fieldType");
    return;
  }
  const json::object& r = relate->get_object();
  const json::value* fields = Member(r, "fields");
  const bool listed = fields && fields->is_array();
  if (IsText(r, "id")) {
    col.relate_to = col.field_type = Text(r, "id");
    if (listed) {
      // No break here, so the last field with a "key" becomes relate_field, while the loop for
      // relate_name below stops at the first. Fields with keys "a" and "b" give relate_field "b"
      // and, without a "relateName", relate_name "a".
      for (const auto& f : fields->get_array()) {
        if (f.is_object() && IsText(f.get_object(), "key")) col.relate_field = Text(f.get_object(), "key");
      }
    }
  }
  if (IsText(r, "relateName")) {
    col.relate_name = Text(r, "relateName");
  } else if (listed) {
    for (const auto& f : fields->get_array()) {
      if (f.is_object() && IsText(f.get_object(), "key")) {
        col.relate_name = Text(f.get_object(), "key");
        break;
      }
    }
  }
}

}  // namespace

Columns ColumnsOfModel(const json::value& model) {
  Columns columns;
  if (!model.is_object()) return columns;
  const json::value* schema = Member(model.get_object(), "schema");
  if (!schema || !schema->is_object()) return columns;
  const json::value* properties = Member(schema->get_object(), "properties");
  if (!properties || !properties->is_object()) return columns;
  for (const auto& [key, value] : properties->get_object()) {
    // A property without a text "type" is left out of the map, since every later choice depends on
    // the type.
    if (!value.is_object() || !IsText(value.get_object(), "type")) continue;
    const json::object& p = value.get_object();
    Column col;
    col.name = std::string(key);
    col.data_type = Text(p, "type");
    // Taken over only when it is a boolean; any other value leaves the column's default.
    if (const json::value* need = Member(p, "need"); need && need->is_bool()) col.required = need->get_bool();
    if (col.data_type == "number") {
      col.db_type = Text(p, "dbType");
    } else if (col.data_type == "string") {
      if (IsText(p, "format")) {
        col.format = Text(p, "format");
        if (col.format == "custom") col.layout = Text(p, "layout");
      }
      if (IsText(p, "fieldType")) {
        col.field_type = Text(p, "fieldType");
        // The option lists are read for "select" fields only; other string fields keep them empty.
        if (col.field_type == "select") {
          col.options = Texts(p, "enum1");
          col.option_titles = Texts(p, "enum_title1");
        }
      }
    } else if (col.data_type == "array" || col.data_type == "object") {
      DescribeRelation(p, col);
    }
    const json::value* unique = Member(p, "unique");
    col.unique = unique && unique->is_bool() && unique->get_bool();
    // The map key may differ from the column's name: property "a" with "key" set to "b" is found
    // under "b" but keeps the name "a". If two properties end up under one key, the later one
    // replaces the earlier.
    const std::string under = IsText(p, "key") ? Text(p, "key") : std::string(key);
    columns[under] = std::move(col);
  }
  return columns;
}

Columns GetTableSchemaColsNameMap(const ctx::Context& c, cache::TableCache& tables, const std::string& project,
                                  const std::string& table) {
  // If the cache leaves this null, ColumnsOfModel returns an empty map.
  json::value model;
  tables.Get(c, project, table, model);
  return ColumnsOfModel(model);
}

// Works on the settings in place: the pointers lead into the caller's document, so the filter is
// changed there. Settings without an object at "query" and, inside it, at "filter" stay untouched.
void FormatTableDataFilter(const ctx::Context& c, json::object& settings, const Columns& columns,
                           const std::string& flow_id, const util::timex::Clock& clock) {
  json::value* query = settings.if_contains("query");
  if (!query || !query->is_object()) return;
  json::value* filter = query->get_object().if_contains("filter");
  if (!filter || !filter->is_object()) return;
  FormatTableDataFilterInMap(c, filter->get_object(), columns, flow_id, clock);
}

}  // namespace flow::logic
