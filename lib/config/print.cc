/*
 * Renders configuration values as text and as indented JSON. Scalars are converted by overloads on
 * their type, and the JSON printer walks a value recursively, appending to a single string.
 */
#include "lib/config/print.h"

#include <boost/json/serialize.hpp>

#include "lib/config/duration.h"

namespace config {
namespace detail {

void AppendText(std::string& out, const std::string& v) { out += v; }
void AppendText(std::string& out, bool v) { out += v ? "true" : "false"; }
void AppendText(std::string& out, std::chrono::nanoseconds v) { out += FormatDuration(v); }

boost::json::value ToJson(const std::string& v) { return boost::json::string(v); }
boost::json::value ToJson(bool v) { return v; }
// JSON gets the plain count of nanoseconds, while the text form above reads like "1.5s".
boost::json::value ToJson(std::chrono::nanoseconds v) { return static_cast<int64_t>(v.count()); }

}  // namespace detail

namespace {

void AppendQuotedHtmlSafe(std::string& out, std::string_view s) {
  // serialize has already added the quotes and escapes. The three characters replaced here are not
  // part of any JSON escape, so the result is still valid JSON for the same text.
  for (char c : boost::json::serialize(boost::json::string(s))) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
}

void AppendIndented(std::string& out, const boost::json::value& v, int indent, int depth) {
  const auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(indent * level), ' ');
  };
  if (v.is_object()) {
    const auto& object = v.get_object();
    // Without this case an empty map would be spread over two lines.
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& member : object) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      AppendQuotedHtmlSafe(out, member.key());
      out += ": ";
      AppendIndented(out, member.value(), indent, depth + 1);
    }
    // The closing bracket returns to the indentation of the line that opened it: with indent 2,
    // {"a":[1]} puts the 1 after 4 spaces and the "]" after 2.
    newline(depth);
    out += '}';
  } else if (v.is_array()) {
    const auto& array = v.get_array();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (size_t i = 0; i < array.size(); ++i) {
      if (i > 0) out += ',';
      newline(depth + 1);
      AppendIndented(out, array[i], indent, depth + 1);
    }
    newline(depth);
    out += ']';
  } else if (v.is_string()) {
    AppendQuotedHtmlSafe(out, v.get_string());
  } else {
    out += boost::json::serialize(v);
  }
}

}  // namespace

std::string IndentedJson(const boost::json::value& v, int indent) {
  std::string out;
  AppendIndented(out, v, indent, 0);
  return out;
}

}  // namespace config
