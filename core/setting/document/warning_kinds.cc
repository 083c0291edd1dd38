/*
 * Supplies the reference list of warning kinds and appends to a stored list the ones it lacks.
 * Kinds are matched by name alone, so a differing id does not add a second entry, and stored
 * entries are left as they are.
 */
#include "core/setting/document/warning_kinds.h"

#include <set>
#include <stdexcept>
#include <string>

namespace setting::logic {

namespace {

json::object BuiltInKind(std::string_view id, std::string_view name) {
  return json::object{{"id", id}, {"name", name}, {"alert", true}, {"handle", true}, {"show", true}, {"fix", true}};
}

// Null for a value that is no object or has no text name. Otherwise the pointer leads into the
// given value and is valid only while that value stays in place.
const json::value* NameOf(const json::value& kind) {
  if (!kind.is_object()) return nullptr;
  const json::value* name = kind.get_object().if_contains("name");
  return name && name->is_string() ? name : nullptr;
}

}  // namespace

json::array ReferenceWarningKinds(std::string_view configured) {
  // Configured text replaces the built-in kinds entirely: "[]" gives an empty list.
  if (!configured.empty()) {
    json::value list = json::Parse(configured);
    if (!list.is_array()) throw std::runtime_error("Warningkind: the configured warning kinds are no list");
    return std::move(list.get_array());
  }
  return json::array{
      BuiltInKind("ada21497-888f-4f6d-acc3-cb04250d8037", "超限报警"),
      BuiltInKind("61024533-e716-439d-bf3f-e8f2a5c99128", "仪表故障"),
      BuiltInKind("1f849be4-2907-4459-9665-3fda916bf286", "其他报警"),
      BuiltInKind("1d345be4-2567-4764-7890-3ghj278vb342", "数值超限"),
      BuiltInKind("1z875be4-2267-4564-7790-4kij278vb342", "驱动掉线报警"),
      BuiltInKind("1z875xn8-2237-4544-7770-4kix918vb342", "工作表数据报警"),
      BuiltInKind("1z875zt8-2357-4664-7756-4kfg9vzyu672", "采集数据类型不一致"),
  };
}

bool MergeWarningKinds(json::array& stored, const json::array& reference) {
  // Holds copies of the names, since push_back below may move the stored elements.
  std::set<std::string, std::less<>> names;
  for (const auto& kind : stored) {
    if (const json::value* name = NameOf(kind)) names.emplace(name->get_string());
  }
  bool appended = false;
  for (const auto& kind : reference) {
    const json::value* name = NameOf(kind);
    if (!name || names.count(std::string_view(name->get_string()))) continue;
    // Also catches repeats within the reference: stored A with reference A, B, B ends as A, B.
    names.emplace(name->get_string());
    stored.push_back(kind);
    appended = true;
  }
  return appended;
}

}  // namespace setting::logic
