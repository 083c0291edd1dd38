// The JSON forms of documents and rows.
#include <boost/json/array.hpp>

#include <type_traits>
#include <utility>
#include <vector>

#include "lib/entity/schema.h"
#include "lib/entity/text_seam.h"

namespace entity {

namespace json = boost::json;

namespace {

// Doc is a const document, whose values are copied, or one given up, whose values move.
template <class Doc>
void EncodeKey(const std::string& key, DocType type, bool nullable, bool always, RecordRef record, SchemaRef schema,
               Doc& doc, json::object& out) {
  // The first field to write a key wins, so a later field with the same key cannot replace its
  // value or move its place.
  if (key.empty() || out.contains(key)) return;
  auto* v = doc.if_contains(key);
  // A field marked as always written skips this test, so when its value is missing or null it
  // reaches the zero value below.
  if (!always && detail::OmitEmpty(v, type, nullable)) return;
  if (!v || v->is_null()) {
    out[key] = detail::ZeroValue(type);
    return;
  }
  // The branch is chosen at compile time by the constness of the document. In the moving case the
  // key stays in the document but its value has been emptied.
  if constexpr (std::is_const_v<Doc>) {
    out[key] = detail::EncodeValue(*v, type, record, schema);
  } else {
    out[key] = detail::EncodeValue(std::move(*v), type, record, schema);
  }
}

// The walk follows the declared fields, not the document, so the output has their order and keys
// that no field declares are dropped.
template <class Doc>
json::object EncodeFields(const std::vector<Field>& fields, Doc& doc) {
  json::object out;
  for (const auto& f : fields) {
    if (f.hidden) continue;
    if (f.rule == FieldRule::kTreeParent) {
      // The parent is written as a plain value with no record or schema, so it is not reshaped,
      // and it is left out when empty.
      EncodeKey(f.key, DocType::kAny, false, false, nullptr, nullptr, doc, out);
      continue;
    }
    EncodeKey(f.key, f.type, f.nullable, f.always, f.record, f.schema, doc, out);
  }
  return out;
}

// A time becomes RFC 3339 text. A null value matches none of the tests and ends as JSON null,
// which RowJson then leaves out.
json::value RowValueJson(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return json::string(*s);
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v)) return *u;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* t = std::get_if<entity::Time>(&v)) return json::string(seam::FormatRfc3339(*t));
  return nullptr;
}

}  // namespace

json::object Schema::Encode(const json::object& doc) const { return EncodeFields(fields_, doc); }

// Inside the function the parameter is a named, non-const object, so the template picks the moving
// branch. The caller must not rely on the document's values afterwards.
json::object Schema::Encode(json::object&& doc) const { return EncodeFields(fields_, doc); }

// The const document selects the copying overload, so it can still be used after this call.
std::string Schema::Marshal(const json::object& doc) const { return seam::MarshalOrdered(Encode(doc)); }

// Joins the three parts of a row: its columns, the related rows loaded with it and the values
// carried beside it. Unlike Encode it starts from storage values and uses the json_key of the
// columns.
json::object Schema::RowJson(const Row& row) const {
  json::object out;
  for (const auto& f : fields_) {
    if (!f.column.name.empty()) {
      json::value v = RowValueJson(row.Get(f.column.name));
      // Null is left out for all columns. A link id is written even when it is empty, whereas
      // other columns must pass the empty test.
      if (!v.is_null() && (f.rule == FieldRule::kLinkId || !detail::OmitEmpty(&v, DocType::kText, false))) {
        out[f.column.json_key] = std::move(v);
      }
    }
    // Such a key is written as null when nothing is carried, as projectId of a flow job is.
    if (f.rule == FieldRule::kCarried && f.always) {
      const json::value* v = row.carried.if_contains(f.key);
      out[f.key] = v ? *v : json::value();
      continue;
    }
    // The id stands under the column's json_key and the related row under the field's key, so a
    // row can show both "userID" and "user". Without a loaded row the second is missing.
    if (f.schema && (f.rule == FieldRule::kRelation || f.rule == FieldRule::kRelatedList)) {
      auto it = row.related.find(f.key);
      if (it == row.related.end() || it->second.empty()) continue;
      if (f.rule == FieldRule::kRelation) {
        out[f.key] = f.schema().RowJson(it->second.front());
      } else {
        json::array list;
        for (const auto& r : it->second) list.push_back(f.schema().RowJson(r));
        out[f.key] = std::move(list);
      }
    }
  }
  // Leftover carried values come last and cannot replace a key already written from a column or a
  // related row.
  for (const auto& [key, v] : row.carried) {
    if (!detail::OmitEmpty(&v, DocType::kAny, false) && !out.contains(key)) out[key] = v;
  }
  return out;
}

}  // namespace entity
