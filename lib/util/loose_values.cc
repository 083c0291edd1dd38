/*
 * Turns decoded JSON values into texts, id lists, copies and nested members, either as a new value
 * or by rewriting the caller's object in place. The scalar-to-text switch also serves the list
 * conversion. The id rewriting finishes its result before assigning it, so a throw leaves the
 * document as it was, while the nesting merge writes member by member.
 */
#include "lib/util/loose_values.h"

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/json/number.h"
#include "lib/util/char_rules.h"
#include "lib/util/dotted_path.h"

namespace util::loose {

namespace {

// The id text of a list element or the member format_key of an object.
std::string MemberIdText(const json::object& o, std::string_view key, std::string_view format_key) {
  auto it = o.find(format_key);
  if (it == o.end()) {
    throw errors::Plain(format::Sprintf("%s需要格式化的Key:%s，不存在", std::string(key), std::string(format_key)));
  }
  if (!it->value().is_string()) {
    throw errors::Plain(
        format::Sprintf("%s需要格式化的Key:%s，数值格式错误", std::string(key), std::string(format_key)));
  }
  return std::string(it->value().get_string());
}

}  // namespace

std::string InterfaceTypeToString(const json::value& t) {
  switch (t.kind()) {
    case boost::json::kind::bool_: return t.get_bool() ? "true" : "false";
    case boost::json::kind::int64: return std::to_string(t.get_int64());
    case boost::json::kind::uint64: return std::to_string(t.get_uint64());
    case boost::json::kind::double_: return json::FormatPlainDouble(t.get_double());
    case boost::json::kind::string: return std::string(t.get_string());
    default: return "";
  }
}

std::optional<std::vector<std::string>> InterfaceListToStringList(const json::array& list) {
  std::vector<std::string> out;
  for (const auto& e : list) {
    std::string text = InterfaceTypeToString(e);
    // The text alone cannot tell an empty string from null, a list or an object, which all give
    // ""; the kind does. ["a", "", null] yields "a" and "".
    if (!text.empty() || (e.is_string() && e.get_string().empty())) out.push_back(std::move(text));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void FormatObjectToIDListMap(json::object* doc, std::string_view key, std::string_view format_key) {
  auto it = doc->find(key);
  if (it == doc->end()) return;
  json::value& v = it->value();
  switch (v.kind()) {
    case boost::json::kind::null: v = ""; return;
    case boost::json::kind::string: return;
    case boost::json::kind::array: {
      if (v.get_array().empty()) return;
      // Collected apart from v, because a bad element may throw after earlier ones have been
      // converted.
      json::array ids;
      for (const auto& e : v.get_array()) {
        if (e.is_string()) {
          ids.emplace_back(e.get_string());
        } else if (e.is_object()) {
          ids.emplace_back(MemberIdText(e.get_object(), key, format_key));
        } else {
          throw errors::Plain(format::Sprintf("需要格式化的Key:%s，数值格式错误", std::string(format_key)));
        }
      }
      v = std::move(ids);
      return;
    }
    case boost::json::kind::object: {
      if (v.get_object().empty()) return;
      // The text comes back as its own copy, so v can be overwritten although that destroys the
      // object the text was read from.
      v = MemberIdText(v.get_object(), key, format_key);
      return;
    }
    default:
      throw errors::Plain(
          format::Sprintf("%s需要格式化的Key:%s，数值格式错误", std::string(key), std::string(format_key)));
  }
}

json::value DeepCopy(const json::value& v) {
  // A JSON value owns its members; copying onto the default storage also leaves nothing
  // shared with a source built on a shared memory resource.
  return json::value(v, boost::json::storage_ptr());
}

void NestingUpdateMerge(json::object* o) {
  // The members held when the walk starts; setting paths may move the object's storage.
  std::vector<std::pair<std::string, json::value>> dotted;
  for (const auto& m : *o) {
    if (m.key().find('.') != std::string_view::npos) dotted.emplace_back(std::string(m.key()), m.value());
  }
  for (auto& [name, value] : dotted) {
    std::string_view path = name;
    while (!path.empty() && path.front() == '.') path.remove_prefix(1);
    path::BaseSet(o, path, ".", value);
  }
}

// The list is taken by value, so the caller's vector changes only if the result is assigned back
// to it. Each call scans the whole list for a match.
std::vector<std::string> AddNonRepByLoop(std::vector<std::string> list, std::string_view text) {
  if (!ContainsElement(list, text)) list.emplace_back(text);
  return list;
}

bool ContainsElement(const std::vector<std::string>& list, std::string_view text) {
  for (const auto& e : list) {
    if (e == text) return true;
  }
  return false;
}

bool HasSpecialCharacter(std::string_view text) {
  // Built on the first call and shared by later ones. The set is negated, so a single character
  // outside it is enough for a match, and an empty text has none.
  static const detail::CharRule rule(R"([^0-9a-zA-Z!@#$%^&*()\-=_+\p{Han}]+)");
  return rule.BrokenBy(text);
}

}  // namespace util::loose
