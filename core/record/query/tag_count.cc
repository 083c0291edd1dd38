/*
 * Totals how many distinct tags a set of models defines and how many its assets carry. The models
 * are first reduced to id lists keyed by model id, each asset's own list is then joined with the
 * list its "_table" names, and last the list sizes are summed. An asset whose model is not among
 * those given counts with its own tags alone.
 */
#include "core/record/query/tag_count.h"

#include <algorithm>
#include <map>
#include <string>

namespace record::query::logic {

namespace {

using Ids = std::vector<std::string>;

const json::object* ObjectAt(const json::object* o, std::string_view key) {
  if (o == nullptr) return nullptr;
  const json::value* v = o->if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

// The ids of the feature's tags, each at its first occurrence.
Ids TagIds(const json::object* feature) {
  Ids out;
  const json::value* tags = feature ? feature->if_contains("tags") : nullptr;
  if (tags == nullptr || !tags->is_array()) return out;
  for (const auto& tag : tags->get_array()) {
    if (!tag.is_object()) continue;
    const json::value* id = tag.get_object().if_contains("id");
    // A tag with no string id is kept as the empty text, so several of them in one list add one to
    // the count.
    const std::string text = id && id->is_string() ? std::string(id->get_string()) : "";
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  return out;
}

Ids Joined(Ids own, const Ids& more) {
  for (const auto& id : more) {
    if (std::find(own.begin(), own.end(), id) == own.end()) own.push_back(id);
  }
  return own;
}

std::string IdText(const json::value* v) {
  if (v == nullptr || v->is_null()) return "";
  // A numeric id becomes its JSON text, so 7 and "7" name the same model.
  return v->is_string() ? std::string(v->get_string()) : json::Marshal(*v);
}

}  // namespace

json::object TagPointCount::ToJson() const {
  return {{"devPointCounts", dev_point_count},   {"comPointCounts", com_point_count},
          {"modelDevCounts", model_dev_counts},  {"modelComCounts", model_com_counts},
          {"nodeDevCounts", node_dev_counts},    {"nodeComCounts", node_com_counts}};
}

TagPointCount GenerateTagCount(const std::vector<json::object>& models, const std::vector<json::object>& assets) {
  std::map<std::string, std::pair<Ids, Ids>> by_model;
  for (const auto& m : models) {
    by_model[IdText(m.if_contains("id"))] = {TagIds(ObjectAt(&m, "device")), TagIds(ObjectAt(&m, "computed"))};
  }
  struct Lists {
    Ids dev, com, own_dev, own_com;
  };
  std::map<std::string, Lists> by_asset;
  for (const auto& a : assets) {
    const json::object* settings = ObjectAt(&a, "_settings");
    Ids own_dev = TagIds(ObjectAt(settings, "device"));
    Ids own_com = TagIds(ObjectAt(settings, "computed"));
    const std::string table = IdText(a.if_contains("_table"));
    if (table.empty()) continue;
    // `dev` and `com` start as the asset's own ids and grow by the model's, while `own_dev` and
    // `own_com` stay as they are: own {a, b} with model {b, c} gives 3 points and 2 own ones.
    Lists l{own_dev, own_com, own_dev, own_com};
    if (auto it = by_model.find(table); it != by_model.end()) {
      l.dev = Joined(std::move(l.dev), it->second.first);
      l.com = Joined(std::move(l.com), it->second.second);
    }
    // The model id in the key keeps equal record ids of two models apart; a repeated asset
    // replaces its earlier entry and is not counted twice.
    by_asset[table + "|" + IdText(a.if_contains("id"))] = std::move(l);
  }
  TagPointCount out;
  for (const auto& [_, lists] : by_model) {
    out.model_dev_counts += static_cast<int64_t>(lists.first.size());
    out.model_com_counts += static_cast<int64_t>(lists.second.size());
  }
  for (const auto& [_, l] : by_asset) {
    out.dev_point_count += static_cast<int64_t>(l.dev.size());
    out.com_point_count += static_cast<int64_t>(l.com.size());
    out.node_dev_counts += static_cast<int64_t>(l.own_dev.size());
    out.node_com_counts += static_cast<int64_t>(l.own_com.size());
  }
  return out;
}

}  // namespace record::query::logic
