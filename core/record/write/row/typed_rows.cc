// The typed rows of a record write: the record row of the model's record table and the
// record's per-asset row, from the record document.
#include <boost/algorithm/string/predicate.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/model/errors.h"
#include "core/record/write/row/typed_rows.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/layout.h"
#include "lib/errors/response_error.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"
#include "core/record/write/models/features.h"

namespace record::write::logic {

namespace logic_row_detail {

bool IsTimeFormat(const std::string& format) {
  return format == "date" || format == "time" || format == "custom" || format == "datetime";
}

// The value a present key takes before the row is filled, by its property's kind.
void Normalise(const json::object& def, json::value& v, const util::timex::Clock& clock) {
  // A property type not handled here leaves the value as it is, null included.
  const std::string type = TextIn(def, "type");
  if (type == "boolean") {
    if (v.is_null()) v = false;
  } else if (type == "number") {
    // The zero is a floating one for a Double, so the document holds the same kind of number as
    // the column.
    if (v.is_null()) v = TextIn(def, "dbType") == "Double" ? json::value(0.0) : json::value(0);
  } else if (type == "array" || type == "object") {
    // Lists and objects become text here, and GetParentRecord depends on it: it passes over any
    // parent field that is not text. A value that is already text is kept unchanged.
    if (v.is_null()) {
      v = "";
    } else if (!v.is_string()) {
      v = json::Marshal(v);  // keys in order, <, > and & escaped
    }
  } else if (type == "string") {
    const std::string date_type = TextIn(def, "dateType");
    // Creation and modification times are left alone, even when null, so neither an empty text nor
    // the current time is put in.
    if (date_type == "createTime" || date_type == "modifyTime") return;
    // A dbType given as text is looked at before the format. A null date field that has both is
    // therefore not set to the current time.
    if (def.contains("dbType") && def.at("dbType").is_string()) {
      if (TextIn(def, "dbType") == "bytes" && v.is_null()) v = "";
      return;
    }
    if (def.contains("format")) {
      // Only a null in one of the time formats becomes the current time; a null in another format
      // stays null.
      if (IsTimeFormat(TextIn(def, "format")) && v.is_null()) {
        v = util::timex::FormatRFC3339(util::timex::Time::Now(clock, util::timex::Zone::Local()));
      }
      return;
    }
    if (def.contains("createForm")) return;
    if (v.is_null()) v = "";
  }
}

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// A text of more than four characters beginning "hex__" is hexadecimal; any other its
// own bytes.
std::string Bytes(std::string_view text) {
  // The prefix alone gives empty bytes, and "hex__4a4B" gives the two bytes "JK".
  if (text.size() <= 4 || !boost::starts_with(text, "hex__")) return std::string(text);
  std::string_view hex = text.substr(5);
  // An even length is what lets the loop read the second digit of each pair without passing the
  // end.
  if (hex.size() % 2 != 0) throw std::invalid_argument("encoding/hex: odd length hex string");
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("encoding/hex: invalid byte");
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// RFC 3339 text carries its own offset. For other text the layout is worked out from the text
// itself, and the time is taken as local.
util::timex::Time ParseTime(std::string_view text) {
  try {
    return util::timex::ParseRFC3339(text);
  } catch (const std::exception&) {
    return *util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
  }
}

// It never returns, which is what lets ColumnValue end with this call and no return value. The
// error names the field both in its message and as its field.
[[noreturn]] void CannotTake(const entity::Column& c, const json::value& v) {
  std::string what = "字段[" + c.json_key + "]的值" + json::Marshal(v) + "不能写入";
  throw errors::Wrap400ErrWithField(std::make_exception_ptr(std::invalid_argument(what)), c.json_key,
                                    model::codes::kRowLayoutFailed);
}

// The value of one column, taken strictly by its kind.
entity::Value ColumnValue(const entity::Column& c, const json::value& v) {
  using entity::ValueKind;
  // A case that cannot take the value breaks out of the switch and ends in CannotTake, so a
  // mismatch is refused rather than converted. GetExtStruct has already passed over nulls.
  switch (c.value_kind) {
    case ValueKind::kText:
      if (v.is_string()) return std::string(v.get_string());
      break;
    case ValueKind::kInt:
      if (v.is_int64()) return v.get_int64();
      // An unsigned number above the int64 maximum would not keep its value in the cast, so it is
      // refused.
      if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(v.get_uint64());
      }
      // 3.0 is taken as 3, while 3.5 is refused. The bound lies just under 2 to the 63rd, about
      // 9.22e18, so the cast stays in range; NaN fails the equality and infinity the bound.
      if (v.is_double() && std::trunc(v.get_double()) == v.get_double() && std::abs(v.get_double()) < 9.2e18) {
        return static_cast<int64_t>(v.get_double());
      }
      break;
    case ValueKind::kFloat:
      if (v.is_number()) return v.to_number<double>();
      break;
    case ValueKind::kBool:
      if (v.is_bool()) return v.get_bool();
      break;
    case ValueKind::kTime:
    case ValueKind::kOptTime:
      if (v.is_string()) {
        // The parse error itself is dropped, and the general refusal below reports the field and
        // its value instead.
        try {
          return ParseTime(v.get_string());
        } catch (const std::exception&) {
        }
      }
      break;
    case ValueKind::kBytes:
      if (v.is_string()) {
        try {
          // Here the decoding error is passed on as the cause, so the caller learns whether the
          // length or a digit was wrong.
          return Bytes(v.get_string());
        } catch (const std::exception&) {
          throw errors::Wrap400ErrWithField(std::current_exception(), c.json_key, model::codes::kRowLayoutFailed);
        }
      }
      break;
    case ValueKind::kJsonText:
      return json::Marshal(v);
    case ValueKind::kJsonObject:
      if (v.is_object()) return json::Marshal(v);
      break;
    case ValueKind::kNone:
      break;
  }
  CannotTake(c, v);
}

// The document's value of the column: by its JSON name, else by a key that differs only
// in letter case.
const json::value* ValueOf(const json::object& doc, const entity::Column& c) {
  // The exact name is tried first, so it wins over a key that differs in case. The pointer leads
  // into the document and holds only while that is not changed.
  if (const json::value* v = doc.if_contains(c.json_key)) return v;
  for (const auto& [k, v] : doc) {
    if (boost::iequals(std::string_view(k), c.json_key)) return &v;
  }
  return nullptr;
}

}  // namespace logic_row_detail

using namespace logic_row_detail;

// The document is normalised in place before any column is read, so the caller's copy changes as
// well and later steps see the normalised values.
store::TypedRow TypedRows::GetExtStruct(const std::string& project, const json::object& model,
                                        json::object& doc) const {
  if (const json::object* props = Properties(model)) {
    for (const auto& [key, def] : *props) {
      json::value* v = doc.if_contains(key);
      // A key missing from the document is not added; its column keeps the zero row's value.
      if (!v || !def.is_object() || !def.get_object().contains("type")) continue;
      Normalise(def.get_object(), *v, deps_.clock);
    }
  }
  store::TypedRow out{deps_.store->RecordLayout(project, model), {}};
  // Starting from the zero row gives a value to columns that the document leaves out or holds as
  // null.
  out.row = entity::ZeroRow(*out.layout);
  for (const auto& column : out.layout->columns) {
    const json::value* v = ValueOf(doc, column);
    if (!v || v->is_null()) continue;
    out.row.Set(column.name, ColumnValue(column, *v));
  }
  // An empty text of a unique field is no value: stored as null, it never collides in the
  // field's index on an engine whose indexes cannot leave it out.
  for (const auto& index : out.layout->indexes) {
    // Only an index over a single column is treated this way; in one over several columns an empty
    // text stays as it is.
    if (!index.unique || !index.skips_empty || index.columns.size() != 1) continue;
    const entity::Value& v = out.row.Get(index.columns.front().name);
    if (const auto* text = std::get_if<std::string>(&v); text && text->empty()) {
      out.row.Set(index.columns.front().name, std::monostate{});
    }
  }
  return out;
}

// Unlike the record row, this one normalises nothing and finds values by the exact JSON name only.
store::TypedRow TypedRows::GetAssetStruct(const std::string& project, const json::object& model,
                                          json::object& doc) const {
  store::TypedRow out{deps_.store->layouts().AssetLayout(project, model), {}};
  out.row = entity::ZeroRow(*out.layout);
  for (const auto& column : out.layout->columns) {
    const json::value* v = doc.if_contains(column.json_key);
    if (!v || v->is_null()) continue;
    // Feature settings are stored as JSON text.
    out.row.Set(column.name, v->is_string() ? std::string(v->get_string()) : json::Marshal(*v));
  }
  return out;
}

store::TypedRow TypedRows::AssetRow(const InputParam& in, const json::object& model, const std::string& id,
                                    bool is_device) const {
  // The id is drawn anew on each call, so building the row twice for one record gives two
  // different ids.
  json::object asset{{"id", crypto::NewObjectID()},
                     {"creator", in.doc.contains("creator") ? in.doc.at("creator") : json::value(nullptr)},
                     {"tableInfo", in.table_id},
                     {"tableData", id}};
  // The settings are lifted to the top level because GetAssetStruct looks there for its columns; a
  // setting without a column of that name is not stored.
  if (const json::value* settings = in.doc.if_contains("_settings"); settings && settings->is_object()) {
    for (const auto& [k, v] : settings->get_object()) asset[k] = v;
  }
  // Set after the settings, so a device's name comes from the record even if the settings hold a
  // "name" too. A record without a name gives null, which leaves the column at its zero value.
  if (is_device) asset["name"] = in.doc.contains("name") ? in.doc.at("name") : json::value(nullptr);
  return GetAssetStruct(in.project, model, asset);
}

}  // namespace record::write::logic
