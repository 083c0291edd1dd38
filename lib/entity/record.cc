/*
 * Reads loose JSON into a declared list of members and writes it back in that order. The builder
 * calls fill members_, Normalize then shapes an input through detail::Shape, and Encode writes the
 * result through detail::EncodeValue; both helpers call back into the records nested inside.
 * Encode reports no wrong kinds and passes them through as they are, so unshaped input goes
 * through Normalize first, as Marshal does.
 */
#include "lib/entity/record.h"

#include <boost/json/array.hpp>

#include <limits>
#include <stdexcept>
#include <utility>

#include "lib/entity/schema.h"
#include "lib/entity/text_seam.h"

namespace entity {

namespace json = boost::json;

ValueRecord::ValueRecord(std::string name, bool always_by_default)
    : name_(std::move(name)), always_by_default_(always_by_default) {}

ValueRecord& ValueRecord::Add(std::string key, DocType type) {
  Member m;
  m.key = std::move(key);
  m.type = type;
  m.always = always_by_default_;
  members_.push_back(std::move(m));
  return *this;
}

// Keeps the accessor functions, not what they return. They are called when a value is handled, so
// a record can name itself or one declared later.
ValueRecord& ValueRecord::AddRef(std::string key, DocType type, RecordRef r, SchemaRef s) {
  Add(std::move(key), type);
  members_.back().record = r;
  members_.back().schema = s;
  return *this;
}

// Like Omit and Nullable, changes the member added last, so it has to follow that member's own
// call; with no members yet, back() is undefined.
ValueRecord& ValueRecord::Always() {
  members_.back().always = true;
  return *this;
}

ValueRecord& ValueRecord::Omit() {
  members_.back().always = false;
  return *this;
}

ValueRecord& ValueRecord::Nullable() {
  members_.back().nullable = true;
  return *this;
}

// The pointer goes into members_ and holds good until another member is added.
const Member* ValueRecord::Find(std::string_view key) const {
  for (const auto& m : members_) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

namespace {

// Nullable is tested first, so a nullable record is null instead of a nested zero. That also ends
// the recursion: a record that reaches itself through non-nullable members would call Zero()
// without end.
json::value MemberZero(const Member& m) {
  if (m.nullable) return nullptr;
  if (m.type == DocType::kRecord) return m.record().Zero();
  return detail::ZeroValue(m.type);
}

}  // namespace

json::object ValueRecord::Zero() const {
  json::object out;
  for (const auto& m : members_) out[m.key] = MemberZero(m);
  return out;
}

json::object ValueRecord::Normalize(const json::value& v) const {
  if (v.is_null()) return Zero();
  if (!v.is_object()) {
    throw std::runtime_error("cannot decode " + std::string(json::to_string(v.kind())) + " as " + name_);
  }
  const auto& in = v.get_object();
  json::object out(members_.size());
  for (const auto& m : members_) {
    // A missing member and an explicit null read alike: for a plain integer member "n", both {}
    // and {"n":null} give 0.
    const json::value* got = in.if_contains(m.key);
    if (!got || got->is_null()) {
      out[m.key] = MemberZero(m);
    } else {
      out[m.key] = detail::Shape(*got, m.type, m.record, m.key);
    }
  }
  return out;
}

json::object ValueRecord::Encode(const json::object& v) const {
  json::object out;
  for (const auto& m : members_) {
    const json::value* got = v.if_contains(m.key);
    if (!m.always && detail::OmitEmpty(got, m.type, m.nullable)) continue;
    if (!got || got->is_null()) {
      out[m.key] = m.always ? MemberZero(m) : json::value();
      // The zero just written holds all the record's members; encoding it drops the empty ones not
      // written always, so {"n":0} becomes {} when "n" is such a member.
      if (m.type == DocType::kRecord && out[m.key].is_object()) out[m.key] = m.record().Encode(out[m.key].get_object());
      continue;
    }
    out[m.key] = detail::EncodeValue(*got, m.type, m.record, m.schema);
  }
  return out;
}

std::string ValueRecord::Marshal(const json::value& v) const { return seam::MarshalOrdered(Encode(Normalize(v))); }

namespace detail {

namespace {

[[noreturn]] void Mismatch(const json::value& v, std::string_view want, std::string_view key) {
  std::string msg = "cannot decode " + std::string(json::to_string(v.kind())) + " as " + std::string(want);
  if (!key.empty()) msg += " (" + std::string(key) + ")";
  throw std::runtime_error(msg);
}

// Accepts unsigned values up to 9223372036854775807, the largest int64; one more fails, and so
// does 1.0, which is a double.
json::value ShapeInt(const json::value& v, std::string_view key) {
  if (v.is_int64()) return v;
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v.get_uint64());
  }
  Mismatch(v, "integer", key);
}

json::value ShapeList(const json::value& v, DocType elem, RecordRef record, std::string_view key) {
  if (!v.is_array()) Mismatch(v, "list", key);
  json::array out;
  // Null elements stay null, where a record's null member would become its zero. An element of the
  // wrong kind is reported under the list's key, without its position.
  for (const auto& e : v.get_array()) out.push_back(e.is_null() ? json::value() : Shape(e, elem, record, key));
  return out;
}

}  // namespace

json::value Shape(const json::value& v, DocType type, RecordRef record, std::string_view key) {
  if (v.is_null()) return nullptr;
  switch (type) {
    case DocType::kText:
    case DocType::kTime:
      if (!v.is_string()) Mismatch(v, "text", key);
      return v;
    case DocType::kBool:
      if (!v.is_bool()) Mismatch(v, "boolean", key);
      return v;
    case DocType::kInt:
      return ShapeInt(v, key);
    case DocType::kDouble:
      if (!v.is_number()) Mismatch(v, "number", key);
      // Integers are accepted too and become doubles: 3 reads as 3.0.
      return v.to_number<double>();
    case DocType::kAny:
      return v;
    case DocType::kObject:
    case DocType::kDoc:
      if (!v.is_object()) Mismatch(v, "object", key);
      return v;
    case DocType::kList:
      if (!v.is_array()) Mismatch(v, "list", key);
      return v;
    case DocType::kTextList:
      return ShapeList(v, DocType::kText, nullptr, key);
    case DocType::kIntList:
      return ShapeList(v, DocType::kInt, nullptr, key);
    case DocType::kObjectList:
    case DocType::kDocList:
      // Nested documents are checked here only for being objects; their schema first comes in when
      // they are encoded.
      return ShapeList(v, DocType::kObject, nullptr, key);
    case DocType::kRecord:
      return record().Normalize(v);
    case DocType::kRecordList:
      return ShapeList(v, DocType::kRecord, record, key);
  }
  return v;
}

json::value EncodeValue(const json::value& v, DocType type, RecordRef record, SchemaRef schema) {
  if (v.is_null()) return nullptr;
  switch (type) {
    case DocType::kRecord:
      return v.is_object() ? json::value(record().Encode(v.get_object())) : v;
    case DocType::kDoc:
      return v.is_object() ? json::value(schema().Encode(v.get_object())) : v;
    case DocType::kRecordList:
    case DocType::kDocList: {
      if (!v.is_array()) return v;
      json::array out;
      for (const auto& e : v.get_array()) {
        out.push_back(EncodeValue(e, type == DocType::kRecordList ? DocType::kRecord : DocType::kDoc, record, schema));
      }
      return out;
    }
    default:
      return v;
  }
}

json::value EncodeValue(json::value&& v, DocType type, RecordRef record, SchemaRef schema) {
  switch (type) {
    case DocType::kDoc:
      return v.is_object() ? json::value(schema().Encode(std::move(v.get_object()))) : std::move(v);
    case DocType::kDocList: {
      if (!v.is_array()) return std::move(v);
      json::array out;
      for (auto& e : v.get_array()) out.push_back(EncodeValue(std::move(e), DocType::kDoc, record, schema));
      return out;
    }
    case DocType::kRecord:
    case DocType::kRecordList:
      // A record's Encode only reads its object, so there is nothing to move and the reading
      // overload does the work.
      return EncodeValue(static_cast<const json::value&>(v), type, record, schema);
    default:
      return std::move(v);
  }
}

bool OmitEmpty(const json::value* v, DocType type, bool nullable) {
  if (!v || v->is_null()) return true;
  // For these, 0, false and empty text are real values, and the null test above is the sole ground
  // for leaving them out.
  if (nullable || type == DocType::kAny) return false;
  switch (v->kind()) {
    case json::kind::string:
      return v->get_string().empty();
    case json::kind::bool_:
      return !v->get_bool();
    case json::kind::int64:
      return v->get_int64() == 0;
    case json::kind::uint64:
      return v->get_uint64() == 0;
    case json::kind::double_:
      return v->get_double() == 0;
    case json::kind::array:
      return v->get_array().empty();
    case json::kind::object:
      // Records and nested documents are values of their own; generic objects are empty.
      return type != DocType::kRecord && type != DocType::kDoc && v->get_object().empty();
    default:
      return false;
  }
}

// A time's zero is empty text, not a date, and a list's is null, not [].
json::value ZeroValue(DocType type) {
  switch (type) {
    case DocType::kText:
    case DocType::kTime:
      return json::string();
    case DocType::kBool:
      return false;
    case DocType::kInt:
      return int64_t{0};
    case DocType::kDouble:
      return 0.0;
    default:
      return nullptr;
  }
}

}  // namespace detail

}  // namespace entity
