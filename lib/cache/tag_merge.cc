/*
 * Finds a tag by id in a settings object and lays a record's tag over a model's. The merge walks a
 * table that pairs member names with a test of whether the record's value counts as given; members
 * outside the table keep the model's value, apart from "fixed".
 */
#include "lib/cache/tag_merge.h"

#include <initializer_list>

namespace cache {
namespace {

// Returns null for anything but an object, so lookups can be chained without checking each level.
const json::value* Member(const json::value& v, std::string_view key) {
  return v.is_object() ? v.get_object().if_contains(key) : nullptr;
}

bool TextGiven(const json::value& v) { return v.is_string() && !v.get_string().empty(); }
bool ValueGiven(const json::value& v) { return !v.is_null(); }
bool ObjectGiven(const json::value& v) { return v.is_object() && !v.get_object().empty(); }
bool FlagGiven(const json::value& v) { return v.is_bool() && v.get_bool(); }
// A limit of 0 counts, a null one doesn't, and other members such as "lowSetting" are not looked
// at.
bool LimitGiven(const json::value& v) {
  for (const char* limit : {"llow", "low", "hhigh", "high"}) {
    const json::value* m = Member(v, limit);
    if (m != nullptr && !m->is_null()) return true;
  }
  return false;
}

struct Rule {
  std::initializer_list<const char*> keys;
  bool (*given)(const json::value&);
};

const Rule kRules[] = {
    {{"id", "dataType", "type", "name", "policy", "groupname", "unit", "formulaLogic", "statsMethod", "statsTag",
      "statsInterval", "intervalType", "jsLogic", "remark"},
     TextGiven},
    {{"value", "interval", "statsVal", "total", "timeBase", "filter", "itemid"}, ValueGiven},
    {{"logic", "mapping", "startTime", "endTime"}, ObjectGiven},
    {{"notExtend", "filterfl"}, FlagGiven},
    {{"rules"}, LimitGiven},
};

}  // namespace

std::optional<json::object> FindTag(const json::value& settings, std::string_view tag_id) {
  for (const char* part : {"device", "computed"}) {
    const json::value* holder = Member(settings, part);
    const json::value* tags = holder ? Member(*holder, "tags") : nullptr;
    if (tags == nullptr || !tags->is_array()) continue;
    for (const json::value& tag : tags->get_array()) {
      const json::value* id = Member(tag, "id");
      // The id must be text, so a numeric id never matches. Device tags come first, so they win
      // over a computed tag with the same id.
      if (id != nullptr && id->is_string() && id->get_string() == tag_id) return tag.get_object();
    }
  }
  return std::nullopt;
}

json::object MergeTag(json::object model_tag, const json::object& record_tag) {
  for (const Rule& rule : kRules) {
    for (const char* key : rule.keys) {
      const json::value* v = record_tag.if_contains(key);
      // Values are replaced whole, never merged inside: {"a":1} overlaid with {"b":2} gives
      // {"b":2}.
      if (v != nullptr && rule.given(*v)) model_tag[key] = *v;
    }
  }
  const json::value* fixed = record_tag.if_contains("fixed");
  // Unlike the members above, "fixed" is taken from the record even when absent, which sets it to
  // null.
  model_tag["fixed"] = fixed ? *fixed : json::value();
  return model_tag;
}

}  // namespace cache
