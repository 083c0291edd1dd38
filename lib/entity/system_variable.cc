// System variables: a named, typed value of a project. The row keeps the value as text;
// the document carries it typed, so both conversions translate it by the declared type.
#include <charconv>
#include <cstdlib>

#include "lib/entity/kinds.h"
#include "lib/entity/text_seam.h"
#include "lib/util/numbers.h"

namespace entity {

namespace json = boost::json;

namespace {

// A double as the %g verb writes it with the shortest digits: plain for decimal exponents
// -4 to 5 (100000, 0.0001, 2.5), otherwise with a signed exponent of at least two digits
// (1e+06, 1e-05, 1.234567e+06).
std::string ShortestG(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  const int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp > 5) {
    const int mag = exp < 0 ? -exp : exp;
    return sci.substr(0, e) + (exp < 0 ? "e-" : "e+") + (mag < 10 ? "0" : "") + std::to_string(mag);
  }
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

bool ReadBool(std::string_view text, bool& out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return out = false, true;
  }
  return false;
}

// The stored text of a value of the given type; fails with the type's message.
std::string ValueText(const std::string& type, json::value& value) {
  if (type == "date" || type == "string") {
    if (!value.is_string()) throw ConversionError(type == "date" ? "传入值不是时间字符串" : "传入值不是字符串");
    return std::string(value.get_string());
  }
  if (type == "array" || type == "object") {
    const bool ok = type == "array" ? value.is_array() : value.is_object();
    if (!ok) throw ConversionError(type == "array" ? "传入值不是数组" : "传入值不是对象");
    try {
      return seam::Marshal(value);
    } catch (const std::exception&) {
      return "";  // a value without a JSON form is stored empty
    }
  }
  if (type == "number") {
    double d = 0;
    try {
      d = util::number::GetFloatNumber(value);
    } catch (const std::exception&) {
      throw ConversionError("传入值不是数字");
    }
    return value.is_int64() ? std::to_string(value.get_int64()) : ShortestG(d);
  }
  if (type == "boolean") {
    // An integer 1 or 0 (not a floating-point number) counts as a boolean and the
    // document takes the boolean in its place.
    if (value.is_int64() && (value.get_int64() == 1 || value.get_int64() == 0)) value = value.get_int64() == 1;
    if (!value.is_bool()) throw ConversionError("传入值不是布尔类型");
    return value.get_bool() ? "true" : "false";
  }
  return "";
}

void ValueTo(const Schema&, const Field& f, const json::object& doc, Row& row) {
  const json::value* type = doc.if_contains("type");
  const json::value* value = doc.if_contains(f.key);
  if (!type || !type->is_string() || type->get_string().empty() || !value || value->is_null()) return;
  json::value copy = *value;
  row.Set(f.column.name, ValueText(std::string(type->get_string()), copy));
}

// A stored value that does not read under its type is left out; reading never fails here.
void ValueFrom(const Schema&, const Field& f, const Row& row, json::object& doc) {
  const std::string text = row.Text(f.column.name);
  const std::string type = row.Text("type");
  if (text.empty()) return;
  if (type == "date" || type == "string") {
    doc[f.key] = text;
  } else if (type == "array" || type == "object") {
    try {
      json::value v = seam::Parse(text);
      if (type == "array" ? v.is_array() : v.is_object()) doc[f.key] = std::move(v);
    } catch (const std::exception&) {
    }
  } else if (type == "number") {
    try {
      doc[f.key] = util::number::ParseFloat(text);
    } catch (const std::exception&) {
    }
  } else if (type == "boolean") {
    bool b = false;
    if (ReadBool(text, b)) doc[f.key] = b;
  }
}

}  // namespace

void NormalizeSystemVariableValue(json::object& doc) {
  const json::value* type = doc.if_contains("type");
  json::value* value = doc.if_contains("value");
  if (!type || !value || !type->is_string() || type->get_string() != "boolean") return;
  if (value->is_int64() && (value->get_int64() == 1 || value->get_int64() == 0)) *value = value->get_int64() == 1;
}

const Schema& SystemVariableSchema() {
  static const Schema s = [] {
    Schema s("system_variable", "systemVariable");
    s.Id("系统变量唯一标识");
    s.Name("系统变量名称", false);
    s.KeyText("type", "系统变量类型");
    s.KeyText("uid", "系统变量编号").Unique();
    Field& value = s.Custom("value", "value", DocType::kAny, ValueTo, ValueFrom);
    value.column.not_null = true;
    value.column.comment = "值";
    s.CreateTime("创建时间");
    s.Relation("catalog", "目录ID", CatalogSchema).RowKey("catalogID");
    s.Json("i18nProp", "i18nProp", DocType::kObject).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
