/*
 * Rewrites filters that refer to related records, collecting the fields the projection needs and
 * moving id conditions to the relation's column. The walk over the filter is left to the helpers
 * of filter_positions.
 */
#include "lib/util/relation_keys.h"

#include <string>
#include <vector>

#include "lib/util/filter_positions.h"

namespace util::query {

namespace {

bool IsOperatorDoc(const json::value& v) {
  // An empty object, or one whose own keys hold no "$", does not count; nested keys are not looked
  // at.
  if (!v.is_object()) return false;
  for (const auto& [k, _] : v.get_object()) {
    if (k.find('$') != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void ProjectRelationFields(const json::object& filter, std::span<const std::string_view> texts,
                           json::object& projection) {
  ForEachKeyAtPositions(filter, [&](std::string_view key) {
    for (std::string_view t : texts) {
      if (key.find(t) != std::string_view::npos) {
        projection[key] = 1;
        // Ends the visit of this key only.
        return;
      }
    }
  });
}

void MoveRelationIds(json::object& filter, std::span<const RelationKey> keys, json::object& projection,
                     PlainValue plain, NonList non_list) {
  RewriteAtPositionsWith(filter, [&](json::object& doc, FilterPosition at) {
    for (const auto& [key, relation] : keys) {
      json::value* value = doc.if_contains(key);
      if (value == nullptr) continue;
      const std::string name(relation);
      // Joined before the value is looked at, so it happens even when the key stays.
      projection[name + ".id"] = 1;
      projection[name + ".name"] = 1;
      if (value->is_string() || IsOperatorDoc(*value)) {
        // Taken out first, because erase destroys the value that the pointer refers to.
        json::value moved = std::move(*value);
        doc.erase(key);
        doc[name] = std::move(moved);
      } else if (plain == PlainValue::kEmptiedAtTop && at == FilterPosition::kTop && !value->is_object()) {
        doc.erase(key);
        doc[name] = "";
      }
    }
    return std::vector<json::object>{};
  }, non_list);
}

}  // namespace util::query
