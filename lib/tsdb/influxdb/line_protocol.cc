/*
 * Builds one line per point: measurement, tags, fields and a millisecond stamp, appended to a text
 * that may already hold earlier lines. Names and tag values are first checked for what the
 * protocol cannot carry and then escaped, while string values go in quotes under their own escape
 * rule. A field is written provisionally and taken back when its value is null.
 */
#include "lib/tsdb/influxdb/line_protocol.h"

#include <cmath>

#include "lib/json/number.h"

namespace tsdb::influxdb {

namespace {

// The protocol has no escape for a backslash before an escaped character or at the end
// of a name (it would escape the separator after it), so names and tag values hold none.
void RefuseUnwritable(std::string_view what, std::string_view text) {
  if (text.empty()) throw Error("时序数据的" + std::string(what) + "为空");
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7f) throw Error("时序数据的" + std::string(what) + "含有控制字符");
    if (ch == '\\') throw Error("时序数据的" + std::string(what) + "含有反斜杠");
  }
}

// Measurements escape commas and blanks; keys and tag values also "=".
void AppendEscaped(std::string& out, std::string_view text, bool equals) {
  for (char ch : text) {
    if (ch == ',' || ch == ' ' || (equals && ch == '=')) out += '\\';
    out += ch;
  }
}

void AppendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) throw Error("时序数据的值不是有限数");
  out += json::FormatDouble(d);
}

bool AppendField(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return false;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return true;
    case boost::json::kind::int64:
      // A number without the "i" suffix is a float to influxd, so 2 and 1.5 can share a field.
      AppendNumber(out, double(v.get_int64()));
      return true;
    case boost::json::kind::uint64:
      AppendNumber(out, double(v.get_uint64()));
      return true;
    case boost::json::kind::double_:
      AppendNumber(out, v.get_double());
      return true;
    default: {
      const std::string text = v.is_string() ? std::string(v.get_string()) : json::Marshal(v);
      out += '"';
      for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
      }
      out += '"';
      return true;
    }
  }
}

}  // namespace

void AppendLine(std::string& out, std::string_view measurement, const Row& row) {
  const size_t start = out.size();
  RefuseUnwritable("表名", measurement);
  AppendEscaped(out, measurement, false);
  for (const auto& [key, value] : row.tags) {
    // Skipped before the checks, because an empty tag value would otherwise be refused.
    if (value.empty()) continue;
    RefuseUnwritable("标签名", key);
    RefuseUnwritable("标签值", value);
    out += ',';
    AppendEscaped(out, key, true);
    out += '=';
    AppendEscaped(out, value, true);
  }
  bool any = false;
  for (const auto& [key, value] : row.fields) {
    RefuseUnwritable("字段名", key);
    const size_t before = out.size();
    // any turns true only once a field is kept, so a leading null does not leave a comma where the
    // blank belongs.
    out += any ? ',' : ' ';
    AppendEscaped(out, key, true);
    out += '=';
    if (AppendField(out, value)) {
      any = true;
    } else {
      // Takes back separator, key and "=" of a null field.
      out.resize(before);
    }
  }
  if (!any) {
    out.resize(start);
    throw Error("时序数据没有字段");
  }
  out += ' ';
  out += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(row.ts.time_since_epoch()).count());
  out += '\n';
}

}  // namespace tsdb::influxdb
