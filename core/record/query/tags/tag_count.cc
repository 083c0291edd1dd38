/*
 * Counts distinct tag ids for models and their assets and adds them up into one set of totals. A
 * model is kept as its two id lists under its id. An asset is reduced at once to four numbers: its
 * own device and computed ids, and the same joined with the ids of its model. Joining uses the
 * model held at that moment, so models have to be added before the assets that name them. The
 * totals are summed from the kept entries on request, which lets a later entry replace an earlier
 * one without any correction.
 */
#include "core/record/query/tags/tag_count.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace record::query::logic {

namespace {

// Tag ids of one document as views into it.
using Ids = std::vector<std::string_view>;

const json::object* ObjectAt(const json::object* o, std::string_view key) {
  if (o == nullptr) return nullptr;
  const json::value* v = o->if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

// The ids of the feature's tags, each at its first occurrence (a tag without a text id
// counts as "").
void TagIdsInto(const json::object* feature, Ids& out) {
  // Cleared before any early return, so a reused list never carries over the ids of the previous
  // document.
  out.clear();
  const json::value* tags = feature ? feature->if_contains("tags") : nullptr;
  if (tags == nullptr || !tags->is_array()) return;
  for (const auto& tag : tags->get_array()) {
    if (!tag.is_object()) continue;
    const json::value* id = tag.get_object().if_contains("id");
    const std::string_view text = id && id->is_string() ? std::string_view(id->get_string()) : std::string_view();
    // Tags without a text id all share "", so ids "a", 7 and a missing one give two entries, "a"
    // and "".
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
}

// The views point into `feature`, which has to outlive the returned list.
Ids TagIds(const json::object* feature) {
  Ids out;
  TagIdsInto(feature, out);
  return out;
}

// How many ids the two lists hold together.
int64_t JoinedSize(const Ids& own, const std::vector<std::string>& more) {
  int64_t n = static_cast<int64_t>(own.size());
  // Own ids b, c and more a, b give 2 + 1 = 3. Both lists must already be free of duplicates,
  // since a repeated id in `more` would count twice.
  for (const auto& id : more) n += std::find(own.begin(), own.end(), id) == own.end() ? 1 : 0;
  return n;
}

// An id as text: a text itself, anything else its JSON form (written into `buffer`).
std::string_view IdText(const json::value* v, std::string& buffer) {
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return v->get_string();
  // The number 7 and the text "7" give the same id. The result may be a view of `buffer`, so it
  // holds only until the next call with that buffer.
  buffer = json::Marshal(*v);
  return buffer;
}

}  // namespace

json::object TagPointCount::ToJson() const {
  return {{"devPointCounts", dev_point_count},   {"comPointCounts", com_point_count},
          {"modelDevCounts", model_dev_counts},  {"modelComCounts", model_com_counts},
          {"nodeDevCounts", node_dev_counts},    {"nodeComCounts", node_com_counts}};
}

struct TagCounter::State {
  struct ModelTags {
    std::vector<std::string> dev, com;
  };
  struct Counts {
    int64_t dev = 0, com = 0, own_dev = 0, own_com = 0;
  };
  std::map<std::string, ModelTags, std::less<>> models;
  std::unordered_map<std::string, Counts> assets;
  // Reused from call to call.
  std::string buffer, key;
  // Views into the asset last added. They are refilled at the start of each count and mean nothing
  // once AddAsset has returned.
  Ids own_dev, own_com;
};

TagCounter::TagCounter() : state_(std::make_unique<State>()) {}
TagCounter::~TagCounter() = default;

void TagCounter::AddModel(const json::object& model) {
  State& s = *state_;
  State::ModelTags tags;
  // The ids are copied into strings, because the model document may be gone by the time an asset
  // is joined with it.
  for (std::string_view id : TagIds(ObjectAt(&model, "device"))) tags.dev.emplace_back(id);
  for (std::string_view id : TagIds(ObjectAt(&model, "computed"))) tags.com.emplace_back(id);
  s.models.insert_or_assign(std::string(IdText(model.if_contains("id"), s.buffer)), std::move(tags));
}

void TagCounter::AddAsset(const json::object& asset) {
  State& s = *state_;
  const std::string_view table = IdText(asset.if_contains("_table"), s.buffer);
  if (table.empty()) return;
  // `table` may be a view of the shared buffer, which the asset's id overwrites further down, so
  // it is copied first.
  s.key.assign(table);  // the model id until the asset's id joins it below
  const json::object* settings = ObjectAt(&asset, "_settings");
  TagIdsInto(ObjectAt(settings, "device"), s.own_dev);
  TagIdsInto(ObjectAt(settings, "computed"), s.own_com);
  // Starts with the joined counts equal to the own ones, which is the result when the model is not
  // known.
  State::Counts n{static_cast<int64_t>(s.own_dev.size()), static_cast<int64_t>(s.own_com.size()),
                  static_cast<int64_t>(s.own_dev.size()), static_cast<int64_t>(s.own_com.size())};
  if (auto it = s.models.find(s.key); it != s.models.end()) {
    n.dev = JoinedSize(s.own_dev, it->second.dev);
    n.com = JoinedSize(s.own_com, it->second.com);
  }
  s.key.append("|").append(IdText(asset.if_contains("id"), s.buffer));
  s.assets.insert_or_assign(s.key, n);
}

TagPointCount TagCounter::Counts() const {
  TagPointCount out;
  for (const auto& [_, tags] : state_->models) {
    out.model_dev_counts += static_cast<int64_t>(tags.dev.size());
    out.model_com_counts += static_cast<int64_t>(tags.com.size());
  }
  for (const auto& [_, n] : state_->assets) {
    out.dev_point_count += n.dev;
    out.com_point_count += n.com;
    out.node_dev_counts += n.own_dev;
    out.node_com_counts += n.own_com;
  }
  return out;
}

TagPointCount GenerateTagCount(const std::vector<json::object>& models, const std::vector<json::object>& assets) {
  TagCounter counter;
  for (const auto& m : models) counter.AddModel(m);
  for (const auto& a : assets) counter.AddAsset(a);
  return counter.Counts();
}

}  // namespace record::query::logic
