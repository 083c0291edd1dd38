/*
 * Merges lists of data-point tags by their text "id", and merges query records by table and data
 * id. Two strategies serve the tag lists: AppendNew leaves a known point as it is, while
 * MergeOrAppend fills it with the members of the new tag. HandleChildTagMerge uses both for each
 * child, first appending device and computed tags with a timeout, then merging in the schema
 * fields that are stored as metrics. Points keep their order, and new ones go to the end.
 */
#include "lib/util/tag_merge.h"

#include <cmath>
#include <unordered_map>

#include "lib/util/loose_values.h"

namespace util::tags {

namespace {

// The id of a tag document, or "" for elements that are not tags.
std::string_view TagID(const json::value& tag) {
  if (!tag.is_object()) return {};
  auto it = tag.get_object().find("id");
  if (it == tag.get_object().end() || !it->value().is_string()) return {};
  return it->value().get_string();
}

// Needed beside TagID, whose "" may mean either no tag or a tag with an empty id.
bool IsTag(const json::value& tag) {
  const json::value* id = tag.is_object() ? tag.get_object().if_contains("id") : nullptr;
  return id && id->is_string();
}

// Positions of the points by id.
std::unordered_map<std::string, size_t> PointIndex(const json::array& point_list) {
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < point_list.size(); ++i) {
    // With repeated ids the first position stays, since emplace does not replace. Positions are
    // kept instead of pointers because they stay valid when the list grows.
    if (IsTag(point_list[i])) index.emplace(std::string(TagID(point_list[i])), i);
  }
  return index;
}

void AppendNew(json::array& point_list, json::array& tags_list, const std::vector<std::string>& node_point_ids,
               const int64_t* timeout) {
  auto index = PointIndex(point_list);
  for (auto& tag : tags_list) {
    if (!IsTag(tag)) continue;
    std::string id(TagID(tag));
    if (loose::ContainsElement(node_point_ids, id)) continue;
    // Stamped before the index is consulted, so the caller's tags_list gets the timeout even for a
    // known id, while the point already in the list is not touched.
    if (timeout) tag.get_object()["timeout"] = *timeout;
    if (index.contains(id)) continue;
    // Indexed at once, so a repeat later in tags_list is not appended again.
    index.emplace(id, point_list.size());
    point_list.push_back(tag);
  }
}

void MergeOrAppend(json::array& point_list, json::array& tags_list, const int64_t* timeout) {
  auto index = PointIndex(point_list);
  for (auto& tag : tags_list) {
    if (!IsTag(tag)) continue;
    std::string id(TagID(tag));
    if (auto it = index.find(id); it != index.end()) {
      // The index holds only positions of tag documents, so the element is an object.
      json::object& point = point_list[it->second].get_object();
      for (const auto& entry : tag.get_object()) {
        const json::value& v = entry.value();
        // Blank values do not erase what is known, but 0 and false do overwrite: {"name":"A"}
        // merged with {"name":"","unit":"V"} keeps "A" and gains "V".
        if (v.is_null() || (v.is_string() && v.get_string().empty())) continue;
        point[entry.key()] = v;
      }
      continue;
    }
    // Reached only for new ids; a tag merged into a known point is not stamped.
    if (timeout) tag.get_object()["timeout"] = *timeout;
    index.emplace(id, point_list.size());
    point_list.push_back(tag);
  }
}

}  // namespace

void NonRepTagAppend(json::array& point_list, json::array& tags_list, const std::vector<std::string>& node_point_ids) {
  AppendNew(point_list, tags_list, node_point_ids, nullptr);
}

void NonRepTagAppendWithTimeout(json::array& point_list, json::array& tags_list,
                                const std::vector<std::string>& node_point_ids, int64_t timeout) {
  AppendNew(point_list, tags_list, node_point_ids, &timeout);
}

void NonRepTagAppendNode(json::array& point_list, json::array& tags_list) {
  MergeOrAppend(point_list, tags_list, nullptr);
}

void NonRepTagAppendWithTimeoutNode(json::array& point_list, json::array& tags_list, int64_t timeout) {
  MergeOrAppend(point_list, tags_list, &timeout);
}

namespace {

// Takes a null document and gives null for it, so lookups can be chained without a check at each
// step. The result points into doc.
const json::object* ObjectAt(const json::object* doc, std::string_view key) {
  const json::value* v = doc ? doc->if_contains(key) : nullptr;
  return v && v->is_object() ? &v->get_object() : nullptr;
}

// The tags of a feature, copied: the merge stamps its own copies.
json::array TagsOf(const json::object* feature) {
  const json::value* v = feature ? feature->if_contains("tags") : nullptr;
  return v && v->is_array() ? v->get_array() : json::array();
}

}  // namespace

json::array HandleChildTagMerge(const std::vector<json::object>& children, json::array points,
                                const std::vector<std::string>& skip) {
  // Declared outside the loop: a child that sets no timeout uses the one from the children before
  // it, or 600.
  int64_t timeout = 600;
  for (const auto& child : children) {
    const json::object* device = ObjectAt(&child, "device");
    const json::object* settings = ObjectAt(device, "settings");
    if (const json::object* network = ObjectAt(settings, "network")) {
      const json::value* own = network->if_contains("timeout");
      const json::value* interval = settings->if_contains("interval");
      // The network's own timeout wins over the interval, and the interval counts only when a
      // "network" document exists. An interval of 2.5 gives 7.5, cut to 7.
      if (own && own->is_number()) {
        timeout = static_cast<int64_t>(std::trunc(own->to_number<double>()));
      } else if (interval && interval->is_number()) {
        timeout = static_cast<int64_t>(std::trunc(3 * interval->to_number<double>()));
      }
    }
    if (device) {
      // Device tags go in before computed ones, so on a shared id the device tag is the one kept.
      json::array tags = TagsOf(device);
      NonRepTagAppendWithTimeout(points, tags, skip, timeout);
    }
    if (const json::object* computed = ObjectAt(&child, "computed")) {
      json::array tags = TagsOf(computed);
      NonRepTagAppendWithTimeout(points, tags, skip, timeout);
    }
    const json::object* properties = ObjectAt(ObjectAt(&child, "schema"), "properties");
    json::array fields;
    for (const auto& [key, def] : properties ? *properties : json::object()) {
      const json::value* stored = def.is_object() ? def.get_object().if_contains("metricStore") : nullptr;
      // Only a true boolean counts; the text "true" or the number 1 does not.
      if (!stored || !stored->is_bool() || !stored->get_bool()) continue;
      const json::value* title = def.get_object().if_contains("title");
      // A missing title becomes null, which the merge skips for a known point, so its name stays;
      // a new point gets the null name.
      fields.push_back(json::object{{"id", key}, {"name", title ? *title : json::value(nullptr)}});
    }
    // The skip list and the timeout do not apply to these fields.
    NonRepTagAppendNode(points, fields);
  }
  return points;
}

void MergeDataMapList(const json::object& data, json::array& data_map_list) {
  if (data_map_list.empty()) {
    data_map_list.push_back(data);
    return;
  }
  const json::value* table_id = data.if_contains("tableId");
  const json::value* data_id = data.if_contains("tableDataId");
  for (auto& visited : data_map_list) {
    // Once the list has entries, data without both ids as texts is not added; the first entry is
    // taken without this check.
    if (!table_id || !table_id->is_string() || !data_id || !data_id->is_string()) return;
    if (!visited.is_object()) return;
    json::object& doc = visited.get_object();
    json::value* fields = doc.if_contains("fields");
    // An entry without a "fields" document ends the walk, and data is not added.
    if (!fields || !fields->is_object()) return;
    const json::value* visited_table = doc.if_contains("tableId");
    const json::value* visited_data = doc.if_contains("tableDataId");
    bool same = visited_table && visited_data && *visited_table == *table_id && *visited_data == *data_id;
    if (!same) continue;
    const json::value* new_fields = data.if_contains("fields");
    if (new_fields && new_fields->is_object()) {
      // New values replace old ones by key: {"a":1} with {"a":2,"b":3} becomes {"a":2,"b":3}. The
      // entry's other members stay, and only the first match is merged.
      for (const auto& f : new_fields->get_object()) fields->get_object()[f.key()] = f.value();
    }
    return;
  }
  data_map_list.push_back(data);
}

void MergeDataQueryTagMap(std::string_view table_id, const json::value& data_id, std::string_view value,
                          TagSubscriptions& data_map) {
  if (table_id.empty() || data_id.is_null()) return;
  // Table "t" and a data id with the text "d" share the key "t|d", under which each value is a
  // flag, so a repeat changes nothing.
  std::string key = std::string(table_id) + "|" + loose::InterfaceTypeToString(data_id);
  data_map[key].tags[std::string(value)] = true;
}

}  // namespace util::tags
