/*
 * Describes the columns of an import and turns cell texts into JSON values. ColumnsOf builds the
 * descriptions from a model's schema and SettingsColumnsOf from the import's "columns" text, both
 * keyed by the title a sheet shows. ConvertCell then uses the model's columns, with a lookup
 * passed in for relations, and ConvertSettingCell converts by type alone. Both return no value for
 * a cell they cannot convert and throw where the failure has an error of its own. No value is not
 * the same as a JSON null, which is a converted result.
 */
#include "core/record/import/columns.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <random>
#include <regex>
#include <stdexcept>

#include "core/frame/errors.h"
#include "core/kit/model_doc.h"
#include "core/record/errors.h"
#include "core/table_record/errors.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/numbers.h"
#include "lib/util/time_text.h"
#include "lib/util/time_value.h"

namespace record::import::logic {

namespace {


// An element that is not a string is kept as its JSON text, 1 as "1", rather than dropped.
// Positions must survive, since select titles and values are paired by index.
std::vector<std::string> Texts(const json::value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const json::value& e : v->get_array()) {
    out.push_back(e.is_string() ? std::string(e.get_string()) : boost::json::serialize(e));
  }
  return out;
}

// relateTo -> (table, name field).
std::pair<std::string, std::string> RelationTarget(const std::string& relate_to) {
  if (relate_to == "Node") return {"node", "name"};
  if (relate_to == "Model") return {"model", "name"};
  if (relate_to == "User") return {"user", "name"};
  if (relate_to == "Department") return {"dept", "name"};
  if (relate_to == "Role") return {"role", "name"};
  if (relate_to == "Warning") return {"warning", ""};
  // With an unknown name both parts are empty, and ConvertCell then decodes an object cell as JSON
  // instead of looking it up.
  return {"", ""};
}

// The result has at least one piece, which Attachment relies on when it takes the last. Empty
// pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string> Split(const std::string& s, char at) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(at, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

double RandomUnit() {
  // Each thread seeds its own engine once, so no lock is needed. The result is at least 0 and
  // below 1.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// The name is whatever follows the last slash: "a/b/c.png" gives the name "c.png" and keeps the
// whole path as url.
json::object Attachment(const std::string& path) {
  const std::vector<std::string> pieces = Split(path, '/');
  return json::object{{"name", pieces.back()}, {"status", "done"}, {"uid", RandomUnit()}, {"url", path}};
}

// A decimal exactly as written: no blanks, the whole text a number.
std::optional<double> Decimal(const std::string& s) {
  // strtod would skip leading blanks itself, so they have to be refused beforehand.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older value would
  // be mistaken for a failure.
  errno = 0;
  const double d = std::strtod(s.c_str(), &end);
  // Stopping before the end refuses "12.5x", and ERANGE refuses numbers such as "1e999".
  if (end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
  return d;
}

// Reads a place written as a name followed by "(longitude,latitude)". "Gate (A) (120.5,30.2)" has
// two groups; the last gives lng 120.5 and lat 30.2, and the name is "Gate (A) " with its blank. A
// text without a group is a JSON null, while a group that cannot be read is logged and gives no
// value.
std::optional<json::value> Location(const std::string& raw) {
  // The match is non-greedy so that each group ends at its first closing bracket; a greedy one
  // would join "(A) (1,2)" into a single group.
  static const std::regex kGroup(R"(\(.*?\))");
  std::string last;
  for (auto it = std::sregex_iterator(raw.begin(), raw.end(), kGroup); it != std::sregex_iterator(); ++it) {
    last = it->str();
  }
  if (last.empty()) return json::value(nullptr);
  std::string inner;
  for (char ch : last) {
    if (ch != '(' && ch != ')') inner += ch;
  }
  const std::vector<std::string> pieces = Split(inner, ',');
  // Pieces after the second are ignored. Decimal allows no leading blank, so "(120.5, 30.2)" fails
  // on its latitude.
  if (pieces.size() < 2) {
    logger::Errorf("%s", "坐标未包含经度或纬度");
    return std::nullopt;
  }
  const std::optional<double> lng = Decimal(pieces[0]);
  if (!lng) {
    logger::Errorf("获取经度失败:%s", "invalid syntax: " + pieces[0]);
    return std::nullopt;
  }
  const std::optional<double> lat = Decimal(pieces[1]);
  if (!lat) {
    logger::Errorf("获取纬度失败:%s", "invalid syntax: " + pieces[1]);
    return std::nullopt;
  }
  return json::value(json::object{{"name", raw.substr(0, raw.size() - last.size())}, {"lat", *lat}, {"lng", *lng}});
}

std::optional<json::value> Decoded(const std::string& raw) {
  try {
    return json::Parse(raw);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Takes at most one blank from each end. The second emptiness test matters for a text of a single
// blank, which the first step has already emptied.
std::string WithoutOuterBlanks(std::string s) {
  if (!s.empty() && s.front() == ' ') s.erase(0, 1);
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Only these spellings count; "True" or "1" gives no value.
std::optional<bool> Boolean(const std::string& text) {
  if (text == "是" || text == "TRUE" || text == "true") return true;
  if (text == "否" || text == "FALSE" || text == "false") return false;
  return std::nullopt;
}

// A conversion failure becomes an empty result, so that each caller can choose between skipping
// the cell and raising an error.
std::optional<json::value> Number(const std::string& text) {
  try {
    return util::number::FormatStringToNumber(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Reads the schema's properties into columns keyed by title, the property key becoming the
// column's name. A property without a text type and a text title is left out, and of two with the
// same title the later one stays.
std::map<std::string, Column> ColumnsOf(const json::object& model) {
  std::map<std::string, Column> out;
  const json::value* schema = model.if_contains("schema");
  const json::value* props = schema && schema->is_object() ? schema->get_object().if_contains("properties") : nullptr;
  if (props && props->is_object()) {
    for (const auto& [key, value] : props->get_object()) {
      if (!value.is_object()) continue;
      const json::object& p = value.get_object();
      const json::value* type = p.if_contains("type");
      const json::value* title = p.if_contains("title");
      if (!type || !type->is_string() || !title || !title->is_string()) continue;
      Column col;
      col.name = std::string(key);
      col.type = std::string(type->get_string());
      if (const json::value* need = p.if_contains("need"); need && need->is_bool()) col.required = need->get_bool();
      const std::string field_type = kit::model_doc::TextIn(p, "fieldType");
      col.field_type = field_type;
      // This test comes before the type tests, so a select field gets its choices and none of the
      // relation, number or format settings below.
      if (field_type == "select") {
        col.enum_values = Texts(p.if_contains("enum1"));
        col.enum_titles = Texts(p.if_contains("enum_title1"));
      } else if (col.type == "array" || col.type == "object") {
        const json::value* relate = p.if_contains("relate");
        if (const json::value* to = p.if_contains("relateTo"); to && to->is_string()) {
          // The stored table and the field type can differ: "Department" gives the table "dept"
          // and the field type "department".
          std::tie(col.relate_to, col.relate_name) = RelationTarget(std::string(to->get_string()));
          col.field_type = boost::to_lower_copy(std::string(to->get_string()));
        } else if (relate && relate->is_object()) {
          const json::object& r = relate->get_object();
          if (const json::value* id = r.if_contains("id"); id && id->is_string()) {
            col.relate_to = col.field_type = std::string(id->get_string());
            std::string first_key;
            if (const json::value* fields = r.if_contains("fields"); fields && fields->is_array()) {
              for (const json::value& f : fields->get_array()) {
                if (!f.is_object()) continue;
                const std::string k = kit::model_doc::TextIn(f.get_object(), "key");
                // A field whose "key" is present as an empty text passes; one whose key is missing
                // or not text is skipped.
                if (k.empty() && !(f.get_object().if_contains("key") && f.get_object().at("key").is_string())) continue;
                // The first non-empty key is kept for the fallback name, while relate_field ends
                // up as the last key. With the keys "code" and "name" and no relateName,
                // relate_name is "code" and relate_field is "name".
                if (first_key.empty()) first_key = k;
                col.relate_field = k;
              }
            }
            col.relate_name = kit::model_doc::TextIn(r, "relateName");
            if (col.relate_name.empty()) col.relate_name = first_key;
          }
        } else {
          // Only array and object fields without a relation get here. An empty field type leaves
          // special_obj empty, and ConvertCell then goes by the column type.
          col.special_obj = field_type;
        }
      } else if (col.type == "number") {
        col.db_type = kit::model_doc::TextIn(p, "dbType");
      } else if (col.type == "string") {
        col.format = kit::model_doc::TextIn(p, "format");
        if (col.format == "custom") col.layout = kit::model_doc::TextIn(p, "layout");
      }
      if (const json::value* u = p.if_contains("unique"); u && u->is_bool() && u->get_bool()) col.unique = true;
      out[std::string(title->get_string())] = std::move(col);
    }
  }
  // The modifier column is added even for a model without a schema, but a model's own column with
  // this title takes precedence.
  if (!out.contains("更新人员")) {
    Column modifier;
    modifier.name = "modifyUser";
    modifier.type = "modifyUser";
    out["更新人员"] = std::move(modifier);
  }
  return out;
}

// The outer key is the sheet title, the inner one the column title. An empty text means no sheets,
// while a text that is not a list of objects throws std::invalid_argument.
std::map<std::string, std::map<std::string, Column>> SettingsColumnsOf(std::string_view text) {
  std::map<std::string, std::map<std::string, Column>> out;
  if (text.empty()) return out;
  json::value v;
  try {
    v = json::Parse(text);
  } catch (const std::exception& e) {
    // A parser error is thrown again as the type used for the shape errors below, so callers have
    // one type to catch.
    throw std::invalid_argument(e.what());
  }
  if (!v.is_array()) throw std::invalid_argument("columns: 应为工作表说明的列表");
  for (const json::value& sheet : v.get_array()) {
    if (!sheet.is_object()) throw std::invalid_argument("columns: 应为工作表说明的列表");
    // The entry is created before "data" is looked at, so a sheet without columns still appears
    // with an empty map. Sheets with the same title add to the same map.
    auto& columns = out[kit::model_doc::TextIn(sheet.get_object(), "title")];
    const json::value* data = sheet.get_object().if_contains("data");
    if (!data || !data->is_array()) continue;
    for (const json::value& d : data->get_array()) {
      if (!d.is_object()) continue;
      Column col;
      col.name = kit::model_doc::TextIn(d.get_object(), "name");
      col.type = kit::model_doc::TextIn(d.get_object(), "type");
      col.field_type = kit::model_doc::TextIn(d.get_object(), "fieldType");
      columns[kit::model_doc::TextIn(d.get_object(), "title")] = std::move(col);
    }
  }
  return out;
}

// The text is read as local time and written in RFC 3339 form.
std::string TimeText(std::string_view text, const util::timex::Layout& layout) {
  const auto t = util::timex::ConvertStringToTime(layout, text, util::timex::Zone::Local());
  return util::timex::FormatRFC3339(*t);
}

// Objects, arrays, relations and times are converted from `raw`; numbers, choices, booleans and
// plain strings from `text`. The title serves only the error for a failed decimal.
std::optional<json::value> ConvertCell(const Column& column, const std::string& title, const std::string& raw,
                                       const std::string& text, const RelationLookup& lookup) {
  // Special objects have the type array or object as well, so they must be handled before the type
  // branches, which would take an attachment path for JSON.
  if (!column.special_obj.empty()) {
    if (column.field_type == "attachment") return json::value(Attachment(raw));
    if (column.field_type == "attachments") {
      json::array list;
      // The list is split at commas, so "a/x.png,b/y.png" gives two attachments; the single form
      // above keeps a comma as part of the path.
      for (const std::string& piece : Split(raw, ',')) list.push_back(Attachment(piece));
      return json::value(std::move(list));
    }
    if (column.special_obj == "map") return Location(raw);
    std::optional<json::value> v = Decoded(raw);
    if (!v) logger::Errorf("特殊对象(%s)解序列化失败:%s", column.field_type, "invalid JSON");
    return v;
  }
  if (column.type == "object") {
    if (!column.relate_field.empty() || !column.relate_to.empty()) {
      // The names in the cell are looked up together and the last id found is kept: "7" and "9"
      // give "9". When nothing is found the value is an empty text, which counts as converted.
      const std::vector<std::string> ids = lookup(column.relate_to, column.relate_name, Split(raw, ','));
      return json::value(ids.empty() ? std::string() : ids.back());
    }
    return Decoded(raw);
  }
  if (column.type == "array") {
    std::optional<json::value> v = Decoded(raw);
    if (!v) logger::Errorf("特殊对象(%s)解序列化失败:%s", column.field_type, "invalid JSON");
    return v;
  }
  if (column.type == "int" || column.type == "number") {
    std::optional<json::value> n = Number(text);
    // Only a "Double" column treats unreadable text as an error; with another db_type the cell
    // just has no value.
    if (!n && column.db_type == "Double") {
      throw errors::New400ErrResponse(codes::kNotDecimal, json::object{{"key", title}}, "数字 %s 从字符串转换为小数失败", title);
    }
    // A number column not marked "Double", including one with no db_type, takes whole values only:
    // 3.0 passes and 3.5 throws.
    if (n && n->is_double() && column.type == "number" && column.db_type != "Double" &&
        n->get_double() != std::trunc(n->get_double())) {
      throw NotWholeNumber();
    }
    return n;
  }
  if (column.type == "string") {
    if (column.format == "date" || column.format == "time" || column.format == "datetime" ||
        column.format == "custom") {
      std::string s = WithoutOuterBlanks(raw);
      util::timex::Layout layout;
      if (column.format == "custom") {
        layout = util::timex::Layout(column.layout);
      } else {
        // Backslashes go first, so that "2024\/01\/02" becomes "2024/01/02" before the slash test
        // picks the layout. A custom layout gets the text with its backslashes.
        std::erase(s, '\\');
        layout = s.find('/') != std::string::npos ? util::timex::FormatTimeFormatSlash(s)
                                                  : util::timex::FormatTimeFormatMDY(s);
      }
      return errors::WithCode(frame::codes::kBadTimeText, [&] { return json::value(TimeText(s, layout)); });
    }
    // The cell holds the title and the record stores the value at the same index. With titles On,
    // Off and values 1, 0, "Off" becomes "0"; if only the value 1 exists, "Off" is stored as
    // itself. An unknown title gives no value, and the first of equal titles wins.
    if (!column.enum_values.empty()) {
      for (size_t i = 0; i < column.enum_titles.size(); ++i) {
        if (column.enum_titles[i] != text) continue;
        return json::value(i < column.enum_values.size() ? column.enum_values[i] : text);
      }
      return std::nullopt;
    }
    return json::value(text);
  }
  if (column.type == "boolean") {
    if (std::optional<bool> b = Boolean(text)) return json::value(*b);
    return std::nullopt;
  }
  // Types not handled above, such as the added "modifyUser" column, keep the cell's text.
  return json::value(text);
}

// Converts by type only, as columns from SettingsColumnsOf carry no format, choices or relation. A
// bad number or boolean gives no value, but a bad list or object is a 400 error naming the row and
// the column title.
std::optional<json::value> ConvertSettingCell(const Column& column, const std::string& text, int64_t row,
                                              const std::string& title) {
  const json::object where{{"index", row}, {"colTitle", title}};
  if (column.type == "int" || column.type == "number") return Number(text);
  if (column.type == "array" || column.type == "object") {
    const bool list = column.type == "array";
    try {
      json::value v = json::Parse(text);
      if (list ? v.is_array() : v.is_object()) return v;
      // Thrown to be caught just below, so that JSON of the wrong kind, such as "{}" in an array
      // column, gets the same code and position as text that does not parse.
      throw std::invalid_argument(list ? "不是JSON列表" : "不是JSON对象");
    } catch (...) {
      throw errors::Wrap400ErrResponse(std::current_exception(),
                                       list ? table_record::codes::kNotJSONList : table_record::codes::kNotJSONObject,
                                       where, "");
    }
  }
  if (column.type == "boolean") {
    if (std::optional<bool> b = Boolean(text)) return json::value(*b);
    return std::nullopt;
  }
  return json::value(text);
}

}  // namespace record::import::logic
