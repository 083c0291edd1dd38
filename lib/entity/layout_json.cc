// The JSON form of rows of a run-time layout.
#include <boost/json/array.hpp>

#include <cmath>
#include <limits>

#include "lib/entity/layout.h"
#include "lib/json/json.h"
#include "lib/util/time_text.h"

namespace entity {

namespace layout_json_detail {

// Both time kinds read as "time", and a kind without a case reads as "value".
const char* KindName(ValueKind k) {
  switch (k) {
    case ValueKind::kText: return "text";
    case ValueKind::kInt: return "integer";
    case ValueKind::kFloat: return "number";
    case ValueKind::kBool: return "boolean";
    case ValueKind::kOptTime:
    case ValueKind::kTime: return "time";
    case ValueKind::kBytes: return "byte list";
    case ValueKind::kJsonText: return "JSON value";
    case ValueKind::kJsonObject: return "object";
    case ValueKind::kNone: break;
  }
  return "value";
}

// All three numeric kinds read as "number", so 1.5 sent to an integer column "int" gives "cannot
// read number into member INT (int) of kind integer".
const char* JsonKindName(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: return "string";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::object: return "object";
    case boost::json::kind::array: return "array";
    case boost::json::kind::null: return "null";
  }
  return "value";
}

// Must stay [[noreturn]]: the switch in FromJson has cases that end in this call with no return
// after it, and control would otherwise run into the next kind.
[[noreturn]] void WrongKind(const Column& c, const json::value& v, std::string_view detail = "") {
  std::string text = "json: cannot read ";
  text += JsonKindName(v);
  text += " into member " + c.member + " (" + c.json_key + ") of kind " + KindName(c.value_kind);
  if (!detail.empty()) text += ": " + std::string(detail);
  throw LayoutValueError(text);
}

// The alternatives are the ones FromJson returns for text, integers, numbers and booleans, so a
// defaulted member and a read one hold the same type. Kinds that break out of the switch start as
// NULL.
Value Zero(const Column& c) {
  switch (c.value_kind) {
    case ValueKind::kText: return std::string();
    case ValueKind::kInt: return int64_t{0};
    case ValueKind::kFloat: return 0.0;
    case ValueKind::kBool: return false;
    case ValueKind::kTime: return Time();
    case ValueKind::kOptTime:
    case ValueKind::kBytes:
    case ValueKind::kJsonText:
    case ValueKind::kJsonObject:
    case ValueKind::kNone: break;
  }
  return std::monostate{};
}

// Expects a non-null value: RowFromJson skips null beforehand, and a null given to kJsonText would
// be stored as the text null.
Value FromJson(const Column& c, const json::value& v) {
  switch (c.value_kind) {
    case ValueKind::kText:
      if (!v.is_string()) WrongKind(c, v);
      return std::string(v.get_string());
    case ValueKind::kInt:
      if (v.is_int64()) return v.get_int64();
      // An unsigned value fits only up to 9223372036854775807; one more falls through to WrongKind
      // instead of wrapping to a negative number.
      if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(v.get_uint64());
      }
      // A double passes when it has no fraction: 1e3 becomes 1000, 1.5 is refused. The bound lies
      // just under 2^63 (about 9.22e18), because casting a double outside the int64 range is
      // undefined; it also stops infinity, which equals its own truncation.
      if (v.is_double() && std::trunc(v.get_double()) == v.get_double() && std::abs(v.get_double()) < 9.2e18) {
        return static_cast<int64_t>(v.get_double());
      }
      WrongKind(c, v);
    case ValueKind::kFloat:
      if (!v.is_number()) WrongKind(c, v);
      return v.to_number<double>();
    case ValueKind::kBool:
      if (!v.is_bool()) WrongKind(c, v);
      return v.get_bool();
    case ValueKind::kOptTime:
    case ValueKind::kTime:
      if (!v.is_string()) WrongKind(c, v);
      try {
        return util::timex::ParseRFC3339(v.get_string());
      } catch (const std::exception& e) {
        WrongKind(c, v, e.what());
      }
    case ValueKind::kBytes: {
      if (!v.is_array()) WrongKind(c, v);
      std::string bytes;
      for (const auto& b : v.get_array()) {
        // Elements must be JSON integers from 0 to 255, so -1, 256 and 1.0 all fail. An empty list
        // gives an empty string, not NULL, and ToJson writes it back as [].
        if (!b.is_int64() || b.get_int64() < 0 || b.get_int64() > 255) WrongKind(c, v, "not a byte");
        bytes.push_back(static_cast<char>(b.get_int64()));
      }
      return bytes;
    }
    case ValueKind::kJsonText:
      // Stored in encoded form: a JSON string keeps its quotes, which DecodedText needs to parse
      // it again.
      return ::json::Marshal(v);
    case ValueKind::kJsonObject:
      if (!v.is_object()) WrongKind(c, v);
      return ::json::Marshal(v);
    case ValueKind::kNone: break;
  }
  WrongKind(c, v);
}

// Looks at the stored alternative and not at the member's kind. JSON texts such as "null" or "[]"
// are non-empty strings here, so omit_empty still writes them.
bool IsEmpty(const Value& v) {
  if (IsNull(v)) return true;
  if (auto* s = std::get_if<std::string>(&v)) return s->empty();
  if (auto* b = std::get_if<bool>(&v)) return !*b;
  if (auto* i = std::get_if<int64_t>(&v)) return *i == 0;
  if (auto* u = std::get_if<uint64_t>(&v)) return *u == 0;
  if (auto* d = std::get_if<double>(&v)) return *d == 0;
  if (auto* t = std::get_if<Time>(&v)) return t->IsZero();
  return false;
}

json::value DecodedText(const Column& c, const Value& v) {
  const auto* text = std::get_if<std::string>(&v);
  // NULL and empty text both decode to null rather than to an error, since empty text is not valid
  // JSON.
  if (!text || text->empty()) return nullptr;
  try {
    return ::json::Parse(*text);
  } catch (const std::exception& e) {
    throw LayoutValueError("member " + c.member + " (" + c.json_key + ") holds no JSON text: " + e.what());
  }
}

double AsDouble(const Value& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
  return 0;
}

json::value ToJson(const Column& c, const Value& v) {
  // Checked before the kinds, since a NULL text, integer or boolean would otherwise come out as
  // "", 0 or false.
  if (c.null_reads_null && IsNull(v)) return nullptr;
  switch (c.value_kind) {
    case ValueKind::kText:
      if (auto* s = std::get_if<std::string>(&v)) return json::string(*s);
      return json::string();
    case ValueKind::kInt:
      if (auto* i = std::get_if<int64_t>(&v)) return *i;
      if (auto* u = std::get_if<uint64_t>(&v)) return *u;
      return static_cast<int64_t>(AsDouble(v));
    case ValueKind::kFloat:
      return AsDouble(v);
    case ValueKind::kBool:
      if (auto* b = std::get_if<bool>(&v)) return *b;
      return false;
    case ValueKind::kOptTime:
      if (auto* t = std::get_if<Time>(&v)) return json::string(util::timex::FormatRFC3339(*t));
      return nullptr;
    case ValueKind::kTime:
      if (auto* t = std::get_if<Time>(&v)) return json::string(util::timex::FormatRFC3339(*t));
      return json::string(util::timex::FormatRFC3339(Time()));
    case ValueKind::kBytes: {
      const auto* s = std::get_if<std::string>(&v);
      if (!s) return nullptr;
      json::array out;
      // Read as unsigned char: where char is signed, byte 255 would come out as -1 and FromJson
      // would refuse it.
      for (unsigned char b : *s) out.push_back(static_cast<int64_t>(b));
      return out;
    }
    case ValueKind::kJsonText:
      return DecodedText(c, v);
    case ValueKind::kJsonObject: {
      json::value doc = DecodedText(c, v);
      if (!doc.is_null() && !doc.is_object()) {
        throw LayoutValueError("member " + c.member + " (" + c.json_key + ") holds no JSON object");
      }
      return doc;
    }
    case ValueKind::kNone: break;
  }
  return nullptr;
}

}  // namespace layout_json_detail

using namespace layout_json_detail;

Row ZeroRow(const TableDesc& layout) {
  Row row;
  for (const auto& c : layout.columns) row.values.emplace(c.name, Zero(c));
  return row;
}

Row RowFromJson(const TableDesc& layout, const boost::json::object& doc) {
  Row row = ZeroRow(layout);
  for (const auto& c : layout.columns) {
    const json::value* v = doc.if_contains(c.json_key);
    if (!v || v->is_null()) continue;
    // The row is keyed by column name, the document by JSON key; the two can differ.
    row.values[c.name] = FromJson(c, *v);
  }
  return row;
}

namespace layout_json_detail {

void AddMember(json::object& out, const Column& c, const Value& v) {
  // The zero time counts as empty in IsEmpty, so plain times are exempted here. The test comes
  // before ToJson, so omit_empty wins over null_reads_null for a NULL.
  if (c.omit_empty && c.value_kind != ValueKind::kTime && IsEmpty(v)) return;
  out[c.json_key] = ToJson(c, v);
}

}  // namespace layout_json_detail

boost::json::object RowToJson(const TableDesc& layout, const Row& row) {
  json::object out;
  out.reserve(layout.columns.size());
  for (const auto& c : layout.columns) AddMember(out, c, row.Get(c.name));
  return out;
}

std::optional<boost::json::value> MemberJson(const Column& column, const Row& row) {
  return MemberJson(column, row.Get(column.name));
}

std::optional<boost::json::value> MemberJson(const Column& column, const Value& v) {
  // Same rule as in AddMember; the two must change together. nullopt means the member is left out,
  // while a JSON null is a value to write.
  if (column.omit_empty && column.value_kind != ValueKind::kTime && IsEmpty(v)) return std::nullopt;
  return ToJson(column, v);
}

boost::json::object HeldRowToJson(const TableDesc& layout, const Row& row) {
  json::object out;
  out.reserve(row.values.size());
  // Walks the layout and not the row, which keeps member order and passes over held columns the
  // layout does not know.
  for (const auto& c : layout.columns) {
    if (auto held = row.values.find(c.name); held != row.values.end()) AddMember(out, c, held->second);
  }
  return out;
}

}  // namespace entity
