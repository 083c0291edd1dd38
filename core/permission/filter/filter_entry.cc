/*
 * Converts node filters to and from their stored JSON, builds them from settings, and merges
 * department entries into a user's entries. Reading the stored form is strict and throws on a
 * wrong shape, while the settings analysis skips or blanks what it cannot read. Order matters
 * throughout, because lookups take the first entry of a model. The functions keep no state and
 * work on the filter the caller passes in.
 */
#include "core/permission/filter/filter_entry.h"

#include <algorithm>
#include <stdexcept>

namespace permission::logic {

namespace {

const json::value* EntryMember(const json::value& v, std::string_view key) {
  return v.is_object() ? v.get_object().if_contains(key) : nullptr;
}

std::string EntryText(const json::value* v) { return v != nullptr && v->is_string() ? std::string(v->get_string()) : ""; }

}  // namespace

json::object ToJson(const FilterTableAndData& entry) {
  json::object o;
  o["tableId"] = entry.table_id;
  // An entry without ids is written as null, not as an empty list; NodeFilterFromJson reads that
  // null back as no ids, so the round trip keeps the entry equal.
  o["data"] = entry.data.empty() ? json::value() : json::value(entry.data);
  o["all"] = entry.all;
  return o;
}

json::array ToJson(const NodeFilter& filter) {
  json::array out;
  out.reserve(filter.size());
  for (const auto& e : filter) out.emplace_back(ToJson(e));
  return out;
}

NodeFilter NodeFilterFromJson(const json::value& v) {
  if (v.is_null()) return {};
  if (!v.is_array()) throw std::invalid_argument("node filter is not a list");
  NodeFilter out;
  for (const auto& item : v.get_array()) {
    if (!item.is_object()) throw std::invalid_argument("node filter entry is not an object");
    const json::object& o = item.get_object();
    FilterTableAndData e;
    if (const json::value* id = o.if_contains("tableId"); id != nullptr && !id->is_null()) {
      if (!id->is_string()) throw std::invalid_argument("node filter tableId is not a text");
      e.table_id = std::string(id->get_string());
    }
    if (const json::value* data = o.if_contains("data"); data != nullptr && !data->is_null()) {
      if (!data->is_array()) throw std::invalid_argument("node filter data is not a list");
      e.data = data->get_array();
    }
    if (const json::value* all = o.if_contains("all"); all != nullptr && !all->is_null()) {
      if (!all->is_bool()) throw std::invalid_argument("node filter all is not a boolean");
      e.all = all->get_bool();
    }
    out.push_back(std::move(e));
  }
  return out;
}

NodeFilter NodeFilterAt(const json::object& info, std::string_view key) {
  const json::value* node = info.if_contains(key);
  return node == nullptr ? NodeFilter{} : NodeFilterFromJson(*node);
}

void AppendOnce(json::array& ids, const json::value& id) {
  // The search is linear and compares JSON values, so 7 and "7" both stay while a second 7 is
  // dropped.
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

void AnalyzeFilterDataSetting(const json::value* table_setting, const json::value* table_data_setting,
                              NodeFilter* out) {
  if (table_setting != nullptr && table_setting->is_array()) {
    for (const auto& item : table_setting->get_array()) {
      out->push_back({EntryText(EntryMember(item, "id")), {}, true});
    }
  }
  if (table_data_setting == nullptr || !table_data_setting->is_array()) return;
  for (const auto& item : table_data_setting->get_array()) {
    const json::value* selected = EntryMember(item, "selectRecord");
    // Skipped so that an empty selection does not leave an entry with neither ids nor the all
    // flag.
    if (selected == nullptr || !selected->is_array() || selected->get_array().empty()) continue;
    FilterTableAndData e;
    if (const json::value* table = EntryMember(item, "table")) e.table_id = EntryText(EntryMember(*table, "id"));
    for (const auto& record : selected->get_array()) {
      const json::value* id = EntryMember(record, "id");
      // A selected record without an "id" still takes a place as null: [{"id":7},{}] gives
      // [7,null].
      e.data.push_back(id != nullptr ? *id : json::value());
    }
    out->push_back(std::move(e));
  }
}

// The pointer leads into the vector, so it must not be used after an entry is added or removed.
FilterTableAndData* FindEntry(NodeFilter& filter, const std::string& table_id) {
  for (auto& e : filter) {
    if (e.table_id == table_id) return &e;
  }
  return nullptr;
}

void MergeDepartmentEntries(NodeFilter& user, const NodeFilter& departments, bool append_unmatched) {
  for (const auto& dept : departments) {
    FilterTableAndData* mine = FindEntry(user, dept.table_id);
    if (mine == nullptr) {
      // An appended entry is found by later department entries of the same model: with no user
      // entries, asset [1] then asset [2] end as one entry asset [1,2].
      if (append_unmatched) user.push_back(dept);
      continue;
    }
    if (mine->all || dept.all) {
      // The flag alone widens the entry; ids already listed stay as they are, and the department's
      // ids are not copied.
      mine->all = true;
      continue;
    }
    for (const auto& id : dept.data) AppendOnce(mine->data, id);
  }
}

}  // namespace permission::logic
