/*
 * Turns a Record into one finished line. FormatRecord picks the builder for the form and adds the
 * closing line break. The text builder quotes message and values where needed, the plain one
 * quotes field values but not the message, and the JSON builder walks nested values recursively.
 * JSON strings and keys pass through AppendJsonString, which repairs bad UTF-8 before the
 * serializer escapes them.
 */
#include <boost/json.hpp>

#include <cmath>
#include <cstdio>

#include "lib/format/sprintf.h"
#include "lib/log/record.h"

namespace logger {
namespace record_detail {

// Bytes are read as unsigned, so UTF-8 bytes from 0x80 up are not taken for control characters and
// Chinese text stays unquoted. An empty value gives false and leaves nothing after the equals
// sign.
bool NeedsQuotes(std::string_view s) {
  for (unsigned char c : s) {
    if (c == ' ' || c == '"' || c == '=' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void AppendJson(std::string& out, const boost::json::value& v);

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t Utf8SequenceLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Reads the first byte without a check, so the caller must pass a non-empty view.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// A JSON string of `s`. Bytes that are not UTF-8 become U+FFFD: the serializer would copy
// them as they are and leave a line that no JSON reader accepts.
void AppendJsonString(std::string& out, std::string_view s) {
  std::string repaired;
  bool bad = false;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0 && !bad) {
      bad = true;
      // The good text before the first bad byte is copied once; a string without bad bytes never
      // gets here.
      repaired.assign(s.substr(0, i));
    }
    if (n == 0) {
      repaired += "\xEF\xBF\xBD";
      // Steps one byte, not a whole sequence: the cut-off E4 B8 becomes two replacement
      // characters, and a good sequence right after a bad byte is kept.
      ++i;
      continue;
    }
    if (bad) repaired.append(s.substr(i, n));
    i += n;
  }
  std::string_view text = bad ? std::string_view(repaired) : s;
  // serialize adds the quotes and escapes line breaks, which keeps the record on one line.
  out += boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

void AppendJson(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: AppendJsonString(out, v.get_string()); return;
    case boost::json::kind::double_: {
      double d = v.get_double();
      // JSON has no text for NaN and the infinities; they are kept readable as strings.
      if (std::isfinite(d)) {
        out += format::FormatFloat(d);
      } else {
        AppendJsonString(out, format::FormatFloat(d));
      }
      return;
    }
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        // Recursion instead of one serialize call for the array, so that nested strings are
        // repaired and a nested NaN stays valid JSON.
        AppendJson(out, e);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& m : v.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, m.key());
        out += ':';
        AppendJson(out, m.value());
      }
      out += '}';
      return;
    }
    // Null, booleans and integers remain; they hold no text to repair.
    default: out += boost::json::serialize(v); return;
  }
}

void AppendPair(std::string& out, std::string_view key, std::string_view value) {
  out += ' ';
  out.append(key);
  out += '=';
  out += QuoteTextValue(value);
}

std::string TextLine(const Record& r) {
  std::string out = "time=" + Rfc3339(r.time, 3);
  AppendPair(out, "level", LevelName(r.level));
  AppendPair(out, "msg", r.message);
  if (r.fields) {
    for (const auto& [k, v] : *r.fields) AppendPair(out, k, format::JsonValueText(v));
  }
  return out;
}

std::string JsonLine(const Record& r) {
  std::string out = "{\"time\":\"" + Rfc3339(r.time, 9, true) + "\",\"level\":\"";
  // The level names are fixed words that need no escaping, unlike the message and the keys.
  out.append(LevelName(r.level));
  out += "\",\"msg\":";
  AppendJsonString(out, r.message);
  if (r.fields) {
    for (const auto& [k, v] : *r.fields) {
      out += ',';
      AppendJsonString(out, k);
      out += ':';
      AppendJson(out, v);
    }
  }
  out += '}';
  return out;
}

// The initial console output: date and time, level and the message as written, then
// the fields as in text form.
std::string PlainLine(const Record& r) {
  std::string out = PlainDateTime(r.time);
  out += ' ';
  out.append(LevelName(r.level));
  out += ' ';
  out.append(r.message);
  if (r.fields) {
    for (const auto& [k, v] : *r.fields) AppendPair(out, k, format::JsonValueText(v));
  }
  return out;
}

}  // namespace record_detail

std::string QuoteTextValue(std::string_view s) {
  if (!record_detail::NeedsQuotes(s)) return std::string(s);
  return format::Quote(s);
}

std::string FormatRecord(Form form, const Record& record) {
  std::string line;
  switch (form) {
    case Form::kJson: line = record_detail::JsonLine(record); break;
    case Form::kText: line = record_detail::TextLine(record); break;
    case Form::kPlain: line = record_detail::PlainLine(record); break;
  }
  line += '\n';
  return line;
}

}  // namespace logger
