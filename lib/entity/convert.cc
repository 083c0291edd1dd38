// The conversions between documents and rows, rule by rule.
#include <boost/json/array.hpp>

#include <algorithm>
#include <limits>
#include <vector>

#include "lib/entity/credential.h"
#include "lib/entity/from_columns.h"
#include "lib/entity/schema.h"
#include "lib/entity/text_seam.h"
#include "lib/entity/to_string.h"

namespace entity {

namespace json = boost::json;

// Tries the alternatives one by one. What matches none of them, NULL or a Time for instance,
// becomes JSON null, so times have to go through TimeFrom instead.
json::value ScalarJson(const Value& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v)) return *u;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* t = std::get_if<std::string>(&v)) return json::string(*t);
  return nullptr;
}

namespace {

// An empty key, a missing member and an explicit null all give a null pointer. Callers that return
// on it leave the column as NewRow made it, so a null in a document does not overwrite a default.
const json::value* Present(const json::object& doc, const std::string& key) {
  const json::value* v = key.empty() ? nullptr : doc.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

std::string TextOf(const Value& v) {
  const auto* text = std::get_if<std::string>(&v);
  return text ? *text : std::string();
}

// The document value of a field in its declared shape; a mismatch is the field's error.
json::value Shaped(const Schema& s, const Field& f, const json::value& v) {
  try {
    return detail::Shape(v, f.type, f.record, "");
  } catch (const std::exception& e) {
    // FailTo has to throw: there is no shaped value to return after it.
    s.FailTo(f, e.what());
  }
}

// The unchecked getters rely on Shape having already brought the value to the declared type. The
// default branch is for floating point fields, where to_number also accepts an integer kind: 3
// becomes 3.0.
Value ScalarValue(const Schema& s, const Field& f, const json::value& v) {
  json::value shaped = Shaped(s, f, v);
  switch (f.type) {
    case DocType::kBool:
      return shaped.get_bool();
    case DocType::kInt:
      return shaped.get_int64();
    default:
      return shaped.to_number<double>();
  }
}

// Serves the min1 rule: {} and [] count as empty, while a scalar counts as filled whatever its
// value, 0 and false included.
bool HasMembers(const json::value& v) {
  if (v.is_object()) return !v.get_object().empty();
  if (v.is_array()) return !v.get_array().empty();
  return true;
}

// Applies `op` to each secret member of a record value, in place.
template <class Op>
void EachSecret(const Field& f, json::value& v, Op op) {
  if (f.secrets_by_name) {
    EachNamedSecret(v, [&op](json::value& m) { m = json::string(op(std::string_view(m.get_string()))); });
  }
  // The listed names are looked up among the direct members only, whereas the walk by name goes to
  // any depth.
  if (f.secrets.empty() || !v.is_object()) return;
  for (const auto& name : f.secrets) {
    // `op` must run once per member: Encrypt does not look for its own prefix, so a second pass
    // would seal the sealed text again.
    if (f.secrets_by_name && IsSecretName(name)) continue;  // the walk above took it
    json::value* m = v.get_object().if_contains(name);
    if (m && m->is_string() && !m->get_string().empty()) *m = json::string(op(std::string_view(m->get_string())));
  }
}

// Records go through their own Encode and the ordered writer, so their text follows the record's
// definition. A list element that is not an object, such as null, is kept in its place. Secrets
// must be sealed before this call, as the text made here is what the row stores.
std::string JsonText(const Field& f, const json::value& shaped) {
  if (f.type == DocType::kRecord) return seam::MarshalOrdered(f.record().Encode(shaped.get_object()));
  if (f.type == DocType::kRecordList) {
    json::array out;
    for (const auto& e : shaped.get_array()) {
      out.push_back(e.is_object() ? json::value(f.record().Encode(e.get_object())) : e);
    }
    return seam::MarshalOrdered(out);
  }
  return seam::Marshal(shaped);
}

// Shapes the value, seals its secrets and stores the text. All three steps share one catch, so a
// missing credential key is handled like a value of the wrong shape.
void JsonTo(const Schema& s, const Field& f, const json::object& doc, Row& row, const CredentialKey& key) {
  const json::value* v = Present(doc, f.key);
  if (!v) return;
  try {
    json::value shaped = detail::Shape(*v, f.type, f.record, "");
    // An empty value under min1 counts as not given: the column keeps its initial value rather
    // than "{}" or "[]".
    if (f.min1 && !HasMembers(shaped)) return;
    // Works on the shaped copy, so the caller's document keeps its clear text.
    EachSecret(f, shaped, [&key](std::string_view plain) { return key.Encrypt(plain); });
    row.Set(f.column.name, JsonText(f, shaped));
  } catch (const std::exception& e) {
    if (!f.quiet_to) s.FailTo(f, e.what());
    // Reached for quiet fields alone, since FailTo throws. The bad value is replaced by "" or NULL
    // and the rest of the document still converts.
    row.Set(f.column.name, f.quiet_empty ? Value(std::string()) : Value());
  }
}

// The way back from JsonTo: parse, shape, then decrypt. Shaping comes first so that EachSecret
// meets the declared structure.
template <class Source>
void JsonFrom(const Schema& s, const Field& f, const Source& row, json::object& doc, const CredentialKey& key) {
  const Value& stored = row.Get(f);
  const auto* text = std::get_if<std::string>(&stored);
  // A column that holds no text counts as NULL. Empty text does so only under skip_empty_text;
  // otherwise it goes on to the parser like other text.
  if (!text || (f.skip_empty_text && text->empty())) {
    if (f.zero_when_null && f.type == DocType::kRecord) doc[f.key] = f.record().Zero();
    // Runs after the zero record, so a field with both flags ends up with {}.
    if (f.empty_on_null) doc[f.key] = json::object();
    return;
  }
  try {
    json::value parsed = seam::Parse(*text);
    // The stored text "null" is valid JSON, and gets the same substitutes as a NULL column.
    if (parsed.is_null()) {
      if (f.zero_when_null && f.type == DocType::kRecord) doc[f.key] = f.record().Zero();
      if (f.empty_on_null) doc[f.key] = json::object();
      return;
    }
    json::value shaped = detail::Shape(parsed, f.type, f.record, "");
    EachSecret(f, shaped, [&key](std::string_view stored) { return key.Decrypt(stored); });
    doc[f.key] = std::move(shaped);
  } catch (const std::exception& e) {
    s.FailFrom(f, e.what());
  }
}

void TimeTo(const Schema& s, const Field& f, const json::object& doc, Row& row) {
  const json::value* v = Present(doc, f.key);
  if (!v) return;
  json::value shaped = Shaped(s, f, *v);
  // Empty text means no time was given, so the column is left alone instead of failing in the
  // parser.
  if (shaped.get_string().empty()) return;
  try {
    row.Set(f.column.name, seam::ParseLocalTime(shaped.get_string()));
  } catch (const std::exception& e) {
    s.FailTo(f, e.what());
  }
}

// Serves kTime and kStorageTime alike, though ToField writes only the former. A column that does
// not hold a Time is treated as NULL: the member is left out, or is the zero time below when
// zero_when_null is set.
template <class Source>
void TimeFrom(const Field& f, const Source& row, json::object& doc) {
  const auto* t = std::get_if<entity::Time>(&row.Get(f));
  if (t) {
    doc[f.key] = seam::FormatRfc3339(*t);
  } else if (f.zero_when_null) {
    doc[f.key] = "0001-01-01T00:00:00Z";
  }
}

// A missing, null, non-text or empty credential leaves the column as NewRow made it. Since Encrypt
// is not called then, such a document converts even without a key.
void CredentialTo(const Schema& s, const Field& f, const json::object& doc, Row& row, const CredentialKey& key) {
  const json::value* v = doc.if_contains(f.key);
  if (!v || !v->is_string() || v->get_string().empty()) return;
  try {
    row.Set(f.column.name, key.Encrypt(v->get_string()));
  } catch (const std::exception& e) {
    s.FailTo(f, e.what());
  }
}

template <class Source>
void CredentialFrom(const Schema& s, const Field& f, const Source& row, json::object& doc, const CredentialKey& key) {
  const Value& stored = row.Get(f);
  // NULL gives no member, while an empty stored text gives the member "", because Decrypt returns
  // text without the prefix unchanged.
  if (IsNull(stored)) return;
  try {
    doc[f.key] = key.Decrypt(TextOf(stored));
  } catch (const std::exception& e) {
    s.FailFrom(f, e.what());
  }
}

// An object without a text id gives "", and the kRelation case still writes that to the column.
// Leaving the relation out of the document keeps the initial value instead.
std::string NestedId(const json::value& v) {
  if (!v.is_object()) return "";
  const json::value* id = v.get_object().if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

// A loaded related row takes precedence over the id in the column and is converted in full by its
// own schema with the same key. The id is used only when no such row is there.
template <class Source>
void RelationFrom(const Schema& s, const Field& f, const Source& row, json::object& doc, const CredentialKey& key) {
  if (const Row* related = row.Related(f.key)) {
    try {
      doc[f.key] = f.schema().FromEntity(related, key);
    } catch (const std::exception& e) {
      // FailFrom throws, so the {} below is given for lenient fields alone: one broken related row
      // then does not spoil the whole document.
      if (!f.lenient) s.FailFrom(f, e.what());
      doc[f.key] = json::object();
    }
    return;
  }
  const std::string id = TextOf(row.Get(f));
  // With always_id_doc an empty column still gives {"id": ""}; with id_only the member appears
  // only when there is an id.
  if (f.always_id_doc || (f.id_only && !id.empty())) doc[f.key] = json::object{{"id", id}};
}

void RelatedListTo(const Schema& s, const Field& f, const json::object& doc, Row& row, const CredentialKey& key) {
  // The ids are carried as given, without shaping, and before the list is looked at, so a document
  // with ids and no list still passes them on.
  if (const json::value* ids = Present(doc, f.ids_key)) row.carried[f.ids_key] = *ids;
  const json::value* v = Present(doc, f.key);
  if (!v) return;
  if (!v->is_array()) s.FailTo(f, "cannot decode " + std::string(json::to_string(v->kind())) + " as list");
  std::vector<Row> rows;
  size_t i = 0;
  for (const auto& e : v->get_array()) {
    try {
      // An element that is not an object converts as an empty document, so it still yields a row
      // and the later elements keep their positions.
      rows.push_back(f.schema().ToEntity(e.is_object() ? e.get_object() : json::object(), key));
    } catch (const std::exception& ex) {
      // `i` counts from 0 and names the failing element in the error; it must advance with every
      // element, hence the plain increment at the end of the loop.
      s.FailToIndex(f, i, ex.what());
    }
    ++i;
  }
  row.related[f.key] = std::move(rows);
}

// A missing list and an empty one look the same here: neither gives a member. The first element
// that fails ends the conversion with its index.
template <class Source>
void RelatedListFrom(const Schema& s, const Field& f, const Source& row, json::object& doc, const CredentialKey& key) {
  const std::vector<Row>* rows = row.RelatedList(f.key);
  const bool has_rows = rows != nullptr && !rows->empty();
  if (has_rows) {
    json::array out;
    for (size_t i = 0; i < rows->size(); ++i) {
      try {
        out.push_back(f.schema().FromEntity(&(*rows)[i], key));
      } catch (const std::exception& e) {
        s.FailFromIndex(f, i, e.what());
      }
    }
    doc[f.key] = std::move(out);
  }
  // The ids normally go out only beside a filled list. With ids_always they go out without one
  // too, provided the row carries them.
  if ((has_rows || f.ids_always) && !f.ids_key.empty()) {
    if (const json::value* ids = row.Carried(f.ids_key)) doc[f.ids_key] = *ids;
  }
}

// Writes one field of the document into a row that NewRow has prepared. A case that returns
// without Set therefore leaves the default, not a missing column. The switch has no default
// branch, so a new FieldRule needs a case here and in FromField, or its fields are silently
// skipped.
void ToField(const Schema& s, const Field& f, const json::object& doc, Row& row, const CredentialKey& key) {
  if (f.no_to) return;
  const std::string& col = f.column.name;
  switch (f.rule) {
    case FieldRule::kKeyText:
    case FieldRule::kOptText:
    case FieldRule::kTextAsIs: {
      const json::value* v = Present(doc, f.key);
      if (!v) return;
      json::value shaped = Shaped(s, f, *v);
      // Empty text is ignored for kKeyText and kOptText, so it cannot replace a NULL default.
      // kTextAsIs stores it: {"name":""} then writes "".
      if (f.rule != FieldRule::kTextAsIs && shaped.get_string().empty()) return;
      row.Set(col, std::string(shaped.get_string()));
      return;
    }
    case FieldRule::kScalar: {
      const json::value* v = Present(doc, f.key);
      if (v) row.Set(col, ScalarValue(s, f, *v));
      return;
    }
    case FieldRule::kBoolAlways: {
      const json::value* v = Present(doc, f.key);
      // Unlike the other scalars, a missing or null member is written as false, so the column does
      // not stay NULL.
      row.Set(col, v ? std::get<bool>(ScalarValue(s, f, *v)) : false);
      return;
    }
    case FieldRule::kJson:
      JsonTo(s, f, doc, row, key);
      return;
    case FieldRule::kTime:
      TimeTo(s, f, doc, row);
      return;
    // These rules take nothing from a document; kStorageTime is read back by FromField, the other
    // two are not.
    case FieldRule::kStorageTime:
    case FieldRule::kDocOnly:
    case FieldRule::kLinkId:
      return;
    case FieldRule::kRelation: {
      const json::value* v = Present(doc, f.key);
      if (v) row.Set(col, NestedId(Shaped(s, f, *v)));
      return;
    }
    case FieldRule::kRelationAny: {
      const json::value* v = Present(doc, f.key);
      // A value that is not an object is ignored without an error, since this case does not go
      // through Shaped.
      if (!v || !v->is_object()) return;
      const json::value* id = v->get_object().if_contains("id");
      // The id may be of a kind other than text here; ToString makes the text that is stored.
      if (id && !id->is_null()) row.Set(col, ToString(*id));
      return;
    }
    case FieldRule::kTreeParent: {
      const json::value* v = Present(doc, f.key);
      if (!v || !v->is_object()) return;
      const json::value* id = v->get_object().if_contains("id");
      // Unlike kRelationAny, an id that is not text is ignored, and the parent is then not carried
      // either.
      if (!id || !id->is_string()) return;
      row.Set(col, std::string(id->get_string()));
      // FromField looks for the parent under this fixed name, not under f.key, so both places must
      // agree on it.
      if (f.keep_parent) row.carried["parentObj"] = *v;
      return;
    }
    case FieldRule::kRelatedList:
      if (f.to_carry) RelatedListTo(s, f, doc, row, key);
      return;
    case FieldRule::kCarried: {
      const json::value* v = Present(doc, f.key);
      if (v) row.carried[f.key] = Shaped(s, f, *v);
      return;
    }
    case FieldRule::kCredential:
      CredentialTo(s, f, doc, row, key);
      return;
    case FieldRule::kCustom:
      if (f.to_hook) f.to_hook(s, f, doc, row);
      return;
  }
}

// Adds one field to the document from whichever source is given. A Source must offer Get, Related,
// RelatedList, Carried and Hook; sharing this code keeps full rows, flat reads and absent rows
// under the same rules.
template <class Source>
void FromField(const Schema& s, const Field& f, const Source& row, json::object& doc, const CredentialKey& key) {
  if (f.no_from) return;
  switch (f.rule) {
    case FieldRule::kKeyText:
    case FieldRule::kOptText:
    case FieldRule::kTextAsIs:
    case FieldRule::kScalar: {
      // A field with no key exists as a column only and has no place in the document.
      if (f.key.empty()) return;
      const Value& v = row.Get(f);
      if (!IsNull(v)) doc[f.key] = ScalarJson(v);
      return;
    }
    case FieldRule::kBoolAlways: {
      const auto* b = std::get_if<bool>(&row.Get(f));
      // NULL, or a value that is not a bool, reads as false, so the member is present in either
      // case.
      doc[f.key] = b ? *b : false;
      return;
    }
    case FieldRule::kJson:
      JsonFrom(s, f, row, doc, key);
      return;
    case FieldRule::kTime:
    case FieldRule::kStorageTime:
      TimeFrom(f, row, doc);
      return;
    case FieldRule::kDocOnly:
    case FieldRule::kLinkId:
      return;
    case FieldRule::kRelation:
      RelationFrom(s, f, row, doc, key);
      return;
    case FieldRule::kRelationAny: {
      const json::value* carried = row.Carried(f.key);
      if (!carried || carried->is_null()) return;
      // Without decode_carried the carried value goes out as it stands; with it, the value is JSON
      // text that must parse to an object.
      if (!f.decode_carried) {
        doc[f.key] = *carried;
        return;
      }
      try {
        json::value parsed = seam::Parse(carried->is_string() ? std::string_view(carried->get_string()) : "");
        doc[f.key] = detail::Shape(parsed, DocType::kObject, nullptr, "");
      } catch (const std::exception& e) {
        s.FailFrom(f, e.what());
      }
      return;
    }
    case FieldRule::kTreeParent: {
      const json::value* parent = row.Carried("parentObj");
      if (parent && !parent->is_null()) doc[f.key] = *parent;
      // parentId comes from the column, not from the carried object. It accompanies a carried
      // parent, and parent_id_always adds it when there is none.
      if ((parent && !parent->is_null()) || f.parent_id_always) doc["parentId"] = TextOf(row.Get(f));
      return;
    }
    case FieldRule::kRelatedList:
      RelatedListFrom(s, f, row, doc, key);
      return;
    case FieldRule::kCarried: {
      const json::value* v = row.Carried(f.key);
      if (v && !v->is_null()) doc[f.key] = *v;
      return;
    }
    case FieldRule::kCredential:
      CredentialFrom(s, f, row, doc, key);
      return;
    case FieldRule::kCustom:
      if (f.from_hook) row.Hook(s, f, doc);
      return;
  }
}

// Room made for a document's members at once: most documents have no more (a larger one
// grows from there), and each growth would move every member made so far.
constexpr size_t kUsualMembers = 16;

// A row as FromField reads it: its columns (each field's found beforehand, `found[i]` for
// fields()[i], null where the row has none), its related rows and carried values.
struct RowSource {
  const Row& row;
  const Field* first;
  const Value* const* found;
  const Value& Get(const Field& f) const {
    static const Value kNull;
    // The position is the field's distance from the first one, so `f` must be a reference into the
    // schema's own fields; a copy would give a meaningless index.
    const Value* v = found[&f - first];
    return v != nullptr ? *v : kNull;
  }
  const Row* Related(std::string_view relation) const { return row.Related(relation); }
  const std::vector<Row>* RelatedList(std::string_view relation) const {
    auto it = row.related.find(relation);
    return it == row.related.end() ? nullptr : &it->second;
  }
  const json::value* Carried(std::string_view key) const { return row.carried.if_contains(key); }
  void Hook(const Schema& s, const Field& f, json::object& doc) const { f.from_hook(s, f, row, doc); }
};

// A row of a flat read: each field's column at its position, nothing related or carried.
struct ColumnsSource {
  // Both members are borrowed, so the positions and the values must outlive this source. `values`
  // has to follow the column order the positions were built from.
  const ColumnPositions& at;
  const Value* values;
  const Value& Get(const Field& f) const {
    // Get returns a reference, so the shared NULL must live beyond the call.
    static const Value kNull;
    const size_t i = at.At(static_cast<size_t>(&f - at.kind().fields().data()));
    return i == ColumnPositions::kNone ? kNull : values[i];
  }
  const Row* Related(std::string_view) const { return nullptr; }
  const std::vector<Row>* RelatedList(std::string_view) const { return nullptr; }
  const json::value* Carried(std::string_view) const { return nullptr; }
  // A hook reads the row it is given: one holding the hook's own column.
  void Hook(const Schema& s, const Field& f, json::object& doc) const {
    Row own;
    if (const Value& v = Get(f); !IsNull(v)) own.values.emplace(f.column.name, v);
    f.from_hook(s, f, own, doc);
  }
};

// A row of no columns as FromField reads it: every column NULL, nothing related or
// carried, a hook given an empty row (as a flat read gives one whose column it lacks).
struct NullSource {
  const Value& Get(const Field&) const {
    static const Value kNull;
    return kNull;
  }
  const Row* Related(std::string_view) const { return nullptr; }
  const std::vector<Row>* RelatedList(std::string_view) const { return nullptr; }
  const json::value* Carried(std::string_view) const { return nullptr; }
  void Hook(const Schema& s, const Field& f, json::object& doc) const { f.from_hook(s, f, Row(), doc); }
};

}  // namespace

// Gives what one field adds to a document when its column is NULL: {} for a plain scalar, false
// under the key for kBoolAlways, and the substitutes of fields such as those with zero_when_null.
json::object FromNullColumn(const Schema& kind, const Field& f, const CredentialKey& key) {
  json::object doc;
  FromField(kind, f, NullSource{}, doc, key);
  return doc;
}

Row Schema::NewRow() const {
  Row row;
  for (const auto& f : fields_) {
    if (f.column.name.empty()) continue;
    // A NOT NULL text column starts as "" so that an omitted member does not become NULL:
    // file_hash starts as "", while chunk_num, an integer, starts as NULL even though it is NOT
    // NULL. JSON columns start as NULL unless default_empty is set, as "" is not JSON.
    const bool empty_text = f.column.type == ColumnType::kText &&
                            (f.default_empty || (f.column.not_null && f.rule != FieldRule::kJson));
    // emplace keeps the first entry, so where fields share a column the earlier field decides its
    // initial value.
    row.values.emplace(f.column.name, empty_text ? Value(std::string()) : Value());
  }
  return row;
}

Row Schema::ToEntity(const json::object& doc, const CredentialKey& key) const {
  Row row = NewRow();
  // Fields run in declared order on one row, so a hook sees what earlier fields wrote, and a later
  // field sharing a column overwrites it. An error that is thrown abandons the whole row.
  for (const auto& f : fields_) ToField(*this, f, doc, row, key);
  return row;
}

json::object Schema::FromEntity(const Row* row, const CredentialKey& key) const {
  if (!row) Throw(nullptr, nil_error_);
  // Each field's value, found in one walk of the row's columns and the kind's, both in name
  // order, instead of a search of the row per field (most rows read hold a few columns).
  constexpr size_t kOnStack = 96;
  const Value* on_stack[kOnStack];
  std::vector<const Value*> on_heap;
  const Value** found = on_stack;
  if (fields_.size() > kOnStack) {
    on_heap.resize(fields_.size());
    found = on_heap.data();
  }
  // The stack array starts uninitialised, and a field whose column the row lacks is not touched by
  // the walk, so the nulls have to be set first.
  std::fill(found, found + fields_.size(), nullptr);
  if (ordered_) {
    auto column = row->values.begin();
    for (size_t k = 0; k < by_column_.size() && column != row->values.end();) {
      const size_t field = by_column_[k];
      // For row columns a, c and fields on a, b, c: a matches and the field advances; a is below
      // b, so the column advances to c; c is above b, so b stays null; then c matches. This works
      // only while by_column_ is sorted as the row's map is.
      const int order = column->first.compare(fields_[field].column.name);
      if (order < 0) {
        ++column;
      } else {
        if (order == 0) found[field] = &column->second;  // the next field may share the column
        ++k;
      }
    }
  } else {  // a kind not finished: each field searched for
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (auto it = row->values.find(fields_[i].column.name); it != row->values.end()) found[i] = &it->second;
    }
  }
  json::object doc;
  doc.reserve(std::min(fields_.size(), kUsualMembers));
  const RowSource source{*row, fields_.data(), found};
  for (const auto& f : fields_) FromField(*this, f, source, doc, key);
  return doc;
}

// Resolves names to positions once, so that many rows of the same read can share the result. The
// schema is kept by pointer and must outlive this object. There is one entry per field, in field
// order, with kNone where the read lacks the column.
ColumnPositions::ColumnPositions(const Schema& kind, const std::vector<std::string>& names) : kind_(&kind) {
  at_.reserve(kind.fields().size());
  for (const Field& f : kind.fields()) {
    size_t i = kNone;
    if (!f.column.name.empty()) {
      for (size_t n = 0; n < names.size(); ++n) {
        if (names[n] == f.column.name) {
          // The first of several equal names wins, which agrees with emplace in RowOfColumns.
          i = n;
          break;
        }
      }
    }
    at_.push_back(i);
  }
}

// `values` must hold at least as many entries as `names`. Nothing related or carried is set, so
// relations can give an id at most.
Row RowOfColumns(const std::vector<std::string>& names, const Value* values) {
  Row row;
  for (size_t c = 0; c < names.size(); ++c) row.values.emplace(names[c], values[c]);
  return row;
}

// Gives a document straight from a flat read without building a Row, except the small one a hook
// is handed. `values` must be in the order of the names that `at` was built from.
json::object FromColumns(const ColumnPositions& at, const Value* values, const CredentialKey& key) {
  json::object doc;
  doc.reserve(std::min(at.kind().fields().size(), kUsualMembers));
  const ColumnsSource source{at, values};
  for (const auto& f : at.kind().fields()) FromField(at.kind(), f, source, doc, key);
  return doc;
}

}  // namespace entity
