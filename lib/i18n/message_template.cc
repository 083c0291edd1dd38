/*
 * Replaces each "{{...}}" whose content is a dotted path with the text of the value found in the
 * data. FillTemplate scans for the brace pairs and trims blanks, Resolve walks the path, and
 * ValueText renders the value it ends on. Inserted text is not scanned again, so braces inside a
 * value stay literal.
 */
#include "lib/i18n/message_template.h"

#include <cctype>

#include "lib/format/sprintf.h"

namespace i18n {
namespace template_detail {

std::string ValueText(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "<nil>";
    case boost::json::kind::bool_: return v.get_bool() ? "true" : "false";
    case boost::json::kind::int64: return std::to_string(v.get_int64());
    case boost::json::kind::uint64: return std::to_string(v.get_uint64());
    case boost::json::kind::double_: return format::FormatFloat(v.get_double());
    case boost::json::kind::string: return std::string(v.get_string());
    default: return json::Marshal(v);
  }
}

// Bytes from 0x80 up are accepted without decoding, so keys in UTF-8 text outside ASCII work.
bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c >= 0x80)) return false;
  return true;
}

// The value at a dotted path (".a.b"); false when the action is not a plain path.
bool Resolve(std::string_view path, const json::value& data, std::string& out) {
  if (path.empty() || path[0] != '.') return false;
  if (path == ".") {
    out = ValueText(data);
    return true;
  }
  const json::value* cur = &data;
  bool missing = false;
  size_t pos = 1;
  // The bound includes path.size() so that a trailing dot yields an empty key: ".a." is then
  // refused as a path, while ".a" ends after one round.
  while (pos <= path.size()) {
    size_t dot = path.find('.', pos);
    if (dot == std::string_view::npos) dot = path.size();
    std::string_view key = path.substr(pos, dot - pos);
    if (!IsIdentifier(key)) return false;
    // After a miss the walk goes on only to check the remaining keys, so whether an action is a
    // path never depends on the data.
    if (!missing) {
      const json::value* next = cur->is_object() ? cur->get_object().if_contains(key) : nullptr;
      if (next) {
        cur = next;
      } else {
        missing = true;
      }
    }
    pos = dot + 1;
  }
  out = missing ? "<no value>" : ValueText(*cur);
  return true;
}

}  // namespace template_detail

std::string FillTemplate(std::string_view text, const json::value& data) {
  if (text.find("{{") == std::string_view::npos) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    // Text is copied only once both braces are found; after an unclosed "{{" the final append
    // still holds everything from pos.
    out.append(text.substr(pos, open - pos));
    std::string_view action = text.substr(open + 2, close - open - 2);
    while (!action.empty() && action.front() == ' ') action.remove_prefix(1);
    while (!action.empty() && action.back() == ' ') action.remove_suffix(1);
    std::string filled;
    if (template_detail::Resolve(action, data, filled)) {
      out += filled;
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace i18n
