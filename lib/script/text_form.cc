/*
 * Writes a JSON value as plain text by a recursive walk that appends to a single string. TextForm
 * starts it with an empty string; AppendTextForm chooses the form by kind and calls itself for
 * array elements and object values. Strings are neither quoted nor escaped, so the string "1" and
 * the number 1 look alike.
 */
#include "lib/script/text_form.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace script {

std::string FloatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, sci.ptr - buf);
  // The exponent is read from the shortest scientific form: 1234567 gives 1.234567e+06, so 6, and
  // stays as it is; 0.0001 gives 1e-04, so -4, and is rewritten as 0.0001.
  int exponent = std::atoi(std::string(s.substr(s.find('e') + 1)).c_str());
  if (exponent < -4 || exponent >= 6) return std::string(s);  // two exponent digits at least
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr - buf);
}

void AppendTextForm(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "<nil>"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: out += FloatText(v.get_double()); break;
    case boost::json::kind::string: out.append(v.get_string().data(), v.get_string().size()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const json::value& e : v.get_array()) {
        if (!first) out += ' ';
        first = false;
        AppendTextForm(out, e);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      std::vector<const boost::json::key_value_pair*> entries;
      for (const auto& kv : v.get_object()) entries.push_back(&kv);
      // Sorting pointers avoids copying the entries and leaves the object untouched; {"b":1,"a":2}
      // comes out as map[a:2 b:1].
      std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      out += "map[";
      bool first = true;
      for (const auto* kv : entries) {
        if (!first) out += ' ';
        first = false;
        out.append(kv->key().data(), kv->key().size());
        out += ':';
        AppendTextForm(out, kv->value());
      }
      out += ']';
      break;
    }
  }
}

std::string TextForm(const json::value& v) {
  std::string out;
  AppendTextForm(out, v);
  return out;
}

}  // namespace script
