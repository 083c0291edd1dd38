/*
 * Finds a value inside JSON text by scanning it, without building a document tree. Get walks the
 * path one step at a time, and each step moves an offset from one container to the start of a
 * member or element, skipping whatever lies before it. The result is a view into the caller's
 * text, so it is valid only as long as that text. Typed and Text then turn such a view into a
 * typed value or into plain text, and these are the places where the found value is really parsed.
 */
#include "lib/expr/json_path.h"

#include <stdexcept>

#include <charconv>
#include <vector>

namespace expr::jsonpath {

namespace {

constexpr size_t kNone = std::string_view::npos;

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// s[i] is the opening quote; answers the offset behind the closing one.
size_t SkipString(std::string_view s, size_t i) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == '"') {
      return j + 1;
    }
  }
  return kNone;
}

// The offset behind the value that starts at i.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return kNone;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    // Both bracket kinds share one depth counter, and strings are jumped over so that brackets
    // inside them do not count.
    for (size_t j = i; j < s.size(); ++j) {
      char c = s[j];
      if (c == '"') {
        j = SkipString(s, j);
        if (j == kNone) return kNone;
        // SkipString answers the offset behind the quote and the loop adds one more; without this
        // step the closing bracket in {"a":"b"} would be missed.
        --j;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return j + 1;
      }
    }
    return kNone;
  }
  size_t j = i;
  while (j < s.size() && s[j] != ',' && s[j] != '}' && s[j] != ']' && s[j] != ' ' && s[j] != '\t' && s[j] != '\n' &&
         s[j] != '\r') {
    ++j;
  }
  return j;
}

bool KeyEquals(std::string_view token, std::string_view step) {
  std::string_view inner = token.substr(1, token.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == step;
  try {
    json::value key = json::Parse(token);
    return key.is_string() && std::string_view(key.get_string()) == step;
  } catch (const std::exception&) {
    return false;
  }
}

// The offset of the member value (object) or element (array) named by step, or kNone.
size_t Step(std::string_view s, size_t at, std::string_view step) {
  if (at >= s.size()) return kNone;
  bool object = s[at] == '{';
  if (!object && s[at] != '[') return kNone;
  size_t index = 0;
  if (!object) {
    if (step.empty()) return kNone;
    auto [end, ec] = std::from_chars(step.data(), step.data() + step.size(), index);
    // The whole step has to be digits that fit size_t: "1x", "-1" and an overflowing number find
    // nothing.
    if (ec != std::errc() || end != step.data() + step.size()) return kNone;
  }
  size_t i = SkipSpace(s, at + 1);
  if (i < s.size() && (s[i] == '}' || s[i] == ']')) return kNone;
  // With {"a":[10,20]} and the path a.1, the first step answers 5, the "[". The second starts at
  // 6, skips 10 up to the comma at 8 and answers 9, the start of 20. The first of several equal
  // keys wins.
  for (size_t n = 0;; ++n) {
    size_t value = i;
    bool match = false;
    if (object) {
      if (i >= s.size() || s[i] != '"') return kNone;
      size_t key_end = SkipString(s, i);
      if (key_end == kNone) return kNone;
      match = KeyEquals(s.substr(i, key_end - i), step);
      size_t colon = SkipSpace(s, key_end);
      if (colon >= s.size() || s[colon] != ':') return kNone;
      value = SkipSpace(s, colon + 1);
    } else {
      match = n == index;
    }
    if (match) return value;
    size_t after = SkipValue(s, value);
    if (after == kNone) return kNone;
    i = SkipSpace(s, after);
    if (i >= s.size() || s[i] != ',') return kNone;
    i = SkipSpace(s, i + 1);
  }
}

}  // namespace

std::optional<std::string_view> Get(std::string_view json_text, std::string_view path) {
  if (path.empty() || path.front() == '.') return std::nullopt;
  size_t at = SkipSpace(json_text, 0);
  size_t from = 0;
  while (true) {
    size_t dot = path.find('.', from);
    std::string_view step = path.substr(from, dot == kNone ? kNone : dot - from);
    at = Step(json_text, at, step);
    if (at == kNone) return std::nullopt;
    if (dot == kNone) break;
    from = dot + 1;
  }
  size_t end = SkipValue(json_text, at);
  // An end equal to the start means that no value is written there, as in {"a":}. Callers may
  // therefore read the first character of an answer without a check.
  if (end == kNone || end == at) return std::nullopt;
  return json_text.substr(at, end - at);
}

json::value Typed(std::string_view raw) {
  // The path scan does not check what it skips: a value that is no JSON stays text.
  json::value v;
  try {
    v = json::Parse(raw);
  } catch (const std::invalid_argument&) {
    return json::string(raw);
  }
  json::NumbersToDoubles(v);
  return v;
}

std::string Text(std::optional<std::string_view> raw) {
  if (!raw || raw->empty()) return "";
  char first = raw->front();
  if (first == '{' || first == '[') return std::string(*raw);
  json::value v;
  try {
    v = json::Parse(*raw);
  } catch (const std::exception&) {
    return std::string(*raw);
  }
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_bool()) return v.get_bool() ? "true" : "false";
  if (v.is_null()) return "";
  // The original digits are kept, since a double would lose precision for integers beyond 2^53.
  if (v.is_int64() || v.is_uint64()) return std::string(*raw);
  // Fixed notation can be long: the largest double has 309 digits before the point and the
  // smallest needs 324 places behind it, so 400 characters are enough.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v.to_number<double>(), std::chars_format::fixed);
  return std::string(buf, r.ptr - buf);
}

}  // namespace expr::jsonpath
