/*
 * Walks the filter, sort, projection, distinct and grouping documents of a query option and throws
 * a 400 at the first name that is secret or holds a control character. CheckOutsideNames picks a
 * walker for each part: CheckCondition for filters, CheckGrouping where texts name columns too,
 * CheckKeys for flat lists. The walkers recurse through arrays and objects and hand names to
 * CheckName, which splits dotted paths and asks IsSecretName about the segments.
 */
#include "lib/db/outside_names.h"

#include <algorithm>
#include <string>

#include "lib/entity/credential.h"
#include "lib/errors/response_error.h"

namespace db {

namespace {

std::string_view View(const json::string& s) { return {s.data(), s.size()}; }
std::string_view View(boost::json::string_view s) { return {s.data(), s.size()}; }

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    // Without the cast a signed char makes UTF-8 bytes from 0x80 up negative, so a Chinese field
    // name would count as below 0x20.
    const auto u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7f;
  });
}

// Any segment of a dotted path ("settings.mail.password"), quotes around it ignored.
bool NamesSecret(std::string_view path) {
  while (!path.empty() && path.front() == '$') path.remove_prefix(1);
  size_t start = 0;
  while (start <= path.size()) {
    const size_t dot = path.find('.', start);
    std::string_view segment = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    while (!segment.empty() && (segment.front() == '"' || segment.front() == '`')) segment.remove_prefix(1);
    while (!segment.empty() && (segment.back() == '"' || segment.back() == '`')) segment.remove_suffix(1);
    // "$settings.mail.password" is tried as "settings", "mail" and "password", and the last one
    // decides it.
    if (IsSecretName(segment)) return true;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

[[noreturn]] void RefuseControl() { throw errors::New400Response(400, "查询参数中的字段名含有控制字符"); }
[[noreturn]] void RefuseSecret(std::string_view name) {
  throw errors::New400Response(400, "查询参数不能使用字段%s", std::string(name));
}

void CheckName(std::string_view name) {
  // Control characters are refused first, so the name that RefuseSecret puts into its message
  // holds none.
  if (HasControl(name)) RefuseControl();
  if (NamesSecret(name)) RefuseSecret(name);
}

// Every key of a condition document at any depth: operators ("$and", "$regex") pass by
// their own name, columns and paths are checked.
void CheckCondition(const json::value& v) {
  if (v.is_array()) {
    for (const auto& item : v.get_array()) CheckCondition(item);
    return;
  }
  if (!v.is_object()) return;
  for (const auto& [key, value] : v.get_object()) {
    // Checked apart from CheckName, since a key starting with '$' skips that call.
    if (HasControl(View(key))) RefuseControl();
    if (key.empty() || key.front() != '$') CheckName(View(key));
    CheckCondition(value);
  }
}

// Grouping documents name columns in their keys and in their texts ("$password").
void CheckGrouping(const json::value& v) {
  if (v.is_string()) {
    CheckName(View(v.get_string()));
    return;
  }
  if (v.is_array()) {
    for (const auto& item : v.get_array()) CheckGrouping(item);
    return;
  }
  if (!v.is_object()) return;
  for (const auto& [key, value] : v.get_object()) {
    if (HasControl(View(key))) RefuseControl();
    if (key.empty() || key.front() != '$') CheckName(View(key));
    CheckGrouping(value);
  }
}

void CheckKeys(const json::object& o) {
  for (const auto& [key, value] : o) CheckName(View(key));
}

}  // namespace

bool IsSecretName(std::string_view name) { return entity::IsSecretName(name); }

void CheckOutsideNames(const QueryOption& q) {
  CheckCondition(json::value(q.filter));
  CheckKeys(q.sort);
  for (const auto& s : q.sorts) CheckKeys(s);
  CheckKeys(q.project);
  CheckKeys(q.distinct);
  CheckGrouping(json::value(q.group_by));
  CheckGrouping(json::value(q.group_fields));
}

}  // namespace db
