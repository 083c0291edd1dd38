// The display properties of a device model follow the data points its assets show in the
// asset table: a point with "showInTableSetting.showInTable" gets the property "tags_<id>"
// in the model's "defaultProperties" and in its two forms, "schema" and "draft"; a point
// no longer shown loses it.
#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/table_record/logic_impl.h"
#include "lib/cache/change_notices.h"
#include "lib/cache/table_cache.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"

namespace table_record::logic {

namespace {

// Joined with a point's id to form its property key: point "t1" gets "tags_t1".
// SyncDisplayProperties and DisplayProperty must build the same key, or the property of a hidden
// point would not be found for erasing.
constexpr std::string_view kPointKeyPrefix = "tags_";
// The members of a form that list property keys; FollowForm rewrites these three alike, for added
// and for removed keys.
constexpr const char* kFormLists[] = {"form", "required", "listFields"};

// A data point as the display properties read it.
struct ShownPoint {
  // Stays false when "showInTableSetting" or "showInTable" is absent or null, so such a point
  // counts as not shown.
  bool shown = false;
  std::string select_key;  // shown through an existing property: none of its own
  // Empty when the point gives no "fieldSchema"; DisplayProperty then falls back on the default
  // property.
  json::object field_schema;
  std::string name;
};

// Absent and null both come back as nullptr; a value of another type throws. The pointer leads
// into `o` and must not outlive it, which is why PointsOf copies the schema it finds.
const json::object* ObjectOrNull(const json::object& o, std::string_view key, std::string_view what) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object()) throw std::invalid_argument("数据点格式解析错误: " + std::string(what));
  return &v->get_object();
}

// Absent, null and empty text come back alike as empty text, so an empty "id" or "selectFieldKey"
// counts as not given.
std::string TextOrNull(const json::object& o, std::string_view key, std::string_view what) {
  const json::value* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) throw std::invalid_argument("数据点格式解析错误: " + std::string(what));
  return std::string(v->get_string());
}

// A feature as an object: the value itself, or its stored JSON text.
json::object FeatureValue(const json::object& doc, std::string_view feature) {
  const json::value* v = doc.if_contains(feature);
  if (!v || v->is_null()) return {};
  if (v->is_string()) {
    if (v->get_string().empty()) return {};
    // Stored text is decoded once. Text that holds something other than an object, such as "[1]",
    // falls through to the throw at the end.
    json::value decoded = json::Parse(v->get_string());
    if (decoded.is_object()) return decoded.get_object();
  } else if (v->is_object()) {
    return v->get_object();
  }
  throw std::invalid_argument("数据点格式解析错误: " + std::string(feature));
}

// The data points of a document by id: device points first, then computed points, so a
// computed point replaces a device point of its id. A point that does not fit the tag
// form fails the call.
std::map<std::string, ShownPoint> PointsOf(const json::object& doc) {
  std::map<std::string, ShownPoint> points;
  for (const char* feature : {"device", "computed"}) {
    const json::object value = FeatureValue(doc, feature);
    const json::value* tags = value.if_contains("tags");
    if (!tags || tags->is_null()) continue;
    if (!tags->is_array()) throw std::invalid_argument("数据点格式解析错误: " + std::string(feature) + ".tags");
    for (const json::value& tag : tags->get_array()) {
      if (!tag.is_object()) throw std::invalid_argument("数据点格式解析错误: " + std::string(feature) + ".tags");
      const json::object& t = tag.get_object();
      ShownPoint p;
      const std::string id = TextOrNull(t, "id", "id");
      p.name = TextOrNull(t, "name", "name");
      if (const json::object* setting = ObjectOrNull(t, "showInTableSetting", "showInTableSetting")) {
        if (const json::value* shown = setting->if_contains("showInTable"); shown && !shown->is_null()) {
          if (!shown->is_bool()) throw std::invalid_argument("数据点格式解析错误: showInTable");
          p.shown = shown->get_bool();
        }
        if (const json::object* schema = ObjectOrNull(*setting, "fieldSchema", "fieldSchema")) p.field_schema = *schema;
        p.select_key = TextOrNull(*setting, "selectFieldKey", "selectFieldKey");
      }
      // A point without an id is dropped only here, after its members were read, so a malformed
      // one still fails the call. The assignment, unlike an insert, lets a later point replace an
      // earlier one of the same id.
      if (!id.empty()) points[id] = std::move(p);
    }
  }
  return points;
}

// The property of a point without a schema of its own. The "key" and "title" here are placeholders
// that DisplayProperty overwrites.
json::object DefaultDisplayProperty() {
  return json::object{{"canOrder", false},
                      {"config", "文本"},
                      {"createShow", false},
                      {"descriptionType", "tooltip"},
                      {"editShow", false},
                      {"field", json::object()},
                      {"fieldType", "input"},
                      {"fixedField", false},
                      {"invalid", false},
                      {"isShowField", true},
                      {"key", "tags_${curr?.id}"},
                      {"listFields", true},
                      {"need", false},
                      {"textContent", "text"},
                      {"textType", "input"},
                      {"title", "tags_${curr?.name}"},
                      {"type", "string"},
                      {"schemaHide", true}};
}

json::object DisplayProperty(const std::string& id, const ShownPoint& p) {
  // The point's own schema replaces the default as a whole; the two are not merged. "key" and
  // "title" are set afterwards in both cases, so a "key" inside the schema cannot detach the
  // property from its point.
  json::object property = p.field_schema.empty() ? DefaultDisplayProperty() : p.field_schema;
  property["key"] = std::string(kPointKeyPrefix) + id;
  property["title"] = p.name;
  return property;
}

// Only a JSON true counts: a missing flag, the text "true" or the number 1 gives false.
bool IsTrue(const json::value& v, std::string_view key) {
  if (!v.is_object()) return false;
  const json::value* flag = v.get_object().if_contains(key);
  return flag && flag->is_bool() && flag->get_bool();
}

bool Holds(const json::array& list, const json::value& v) {
  for (const json::value& e : list) {
    if (e == v) return true;
  }
  return false;
}

// The three lists of the added keys: "name", then "id", in all three; the others into
// "form", into "required" when needed and into "listFields" when listed.
std::map<std::string, json::array> ListsOfAdded(const std::vector<std::string>& added, const json::object& props) {
  std::map<std::string, json::array> lists{{"form", {}}, {"required", {}}, {"listFields", {}}};
  for (const char* first : {"name", "id"}) {
    if (std::find(added.begin(), added.end(), first) == added.end()) continue;
    for (auto& [name, list] : lists) list.emplace_back(first);
  }
  for (const std::string& key : added) {
    // These two already head the three lists; a second entry would double them.
    if (key == "name" || key == "id") continue;
    const json::value& v = props.at(key);
    // A null property is left out of the lists, though FollowForm still copies it into
    // "properties".
    if (v.is_null()) continue;
    lists["form"].emplace_back(key);
    if (IsTrue(v, "need")) lists["required"].emplace_back(key);
    if (IsTrue(v, "listFields")) lists["listFields"].emplace_back(key);
  }
  return lists;
}

// One of the model's forms ("schema", "draft") with the added keys put in front and the
// removed keys taken out.
json::object FollowForm(json::value form, const std::vector<std::string>& added, const std::vector<std::string>& removed,
                        const json::object& props) {
  // Taken before the form may be built below: a form made here from the added keys never held the
  // removed ones, so it skips the removal step.
  const bool exists = form.is_object() && !form.get_object().empty();
  if (!added.empty()) {
    std::map<std::string, json::array> lists = ListsOfAdded(added, props);
    if (!exists) {
      json::object properties;
      for (const std::string& key : added) properties[key] = props.at(key);
      form = json::object{{"form", lists["form"]},         {"listFields", lists["listFields"]},
                          {"properties", properties},      {"required", lists["required"]},
                          {"type", "object"},              {"name", "modelProperties"},
                          {"title", "模型属性"},           {"key", "modelProperties"}};
    } else {
      json::object& f = form.get_object();
      if (json::value* properties = f.if_contains("properties"); properties && properties->is_object()) {
        for (const std::string& key : added) properties->get_object()[key] = props.at(key);
      }
      for (const char* name : kFormLists) {
        // The added keys come first, then the form's own entries that are not among them. With
        // "tags_3" added, ["name", "tags_1"] becomes ["tags_3", "name", "tags_1"], and a key
        // already listed moves to the front instead of appearing twice.
        json::array list = lists[name];
        if (const json::value* own = f.if_contains(name); own && own->is_array()) {
          for (const json::value& e : own->get_array()) {
            if (!Holds(list, e)) list.push_back(e);
          }
        }
        f[name] = std::move(list);
      }
    }
  }
  if (!removed.empty() && exists) {
    json::object& f = form.get_object();
    if (json::value* properties = f.if_contains("properties"); properties && properties->is_object()) {
      for (const std::string& key : removed) properties->get_object().erase(key);
    }
    for (const char* name : kFormLists) {
      json::array kept;
      if (const json::value* own = f.if_contains(name); own && own->is_array()) {
        for (const json::value& e : own->get_array()) {
          // Entries that are not texts cannot name a property and are kept. A form without one of
          // the lists gets it as an empty array.
          if (!(e.is_string() && std::find(removed.begin(), removed.end(), e.get_string()) != removed.end())) {
            kept.push_back(e);
          }
        }
      }
      f[name] = std::move(kept);
    }
  }
  // A missing or null form with nothing added comes back as an empty object.
  return form.is_object() ? form.get_object() : json::object();
}

json::object ObjectMember(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_object() ? v->get_object() : json::object();
}

}  // namespace

void TableRecord::SyncDisplayProperties(const ctx::Context& c, const Caller& who, const std::string& model_id,
                                        const json::object& doc, const json::object* old_doc) const {
  // Read before the lock is taken, so a malformed document fails without touching the model or
  // holding up its other records.
  const std::map<std::string, ShownPoint> points = PointsOf(doc);
  // The model is read and written under its own lock: two records of one model changing
  // at once both keep their properties.
  std::lock_guard hold(model_locks_.Of(who.project, model_id, ""));
  const json::object model = Model(c, who.project, model_id);
  if (model.empty()) return;
  const json::object before = ObjectMember(model, "defaultProperties");
  // `before` must stay as it was read, because the comparison below sets `props` against it; the
  // changes go into a deep copy.
  json::object props = util::loose::DeepCopy(json::value(before)).as_object();
  const std::string prefix(kPointKeyPrefix);
  std::vector<std::string> added, removed;
  // Without an old document there is nothing to compare with: the shown points write their
  // properties again, and every key of `props` counts as added, including those the model already
  // had. FollowForm then places them all in the forms, and nothing is removed.
  if (old_doc == nullptr) {
    for (const auto& [id, p] : points) {
      if (p.shown && p.select_key.empty()) props[prefix + id] = DisplayProperty(id, p);
    }
    if (props.empty()) return;
    for (const auto& [key, v] : props) added.emplace_back(key);
  } else {
    const std::map<std::string, ShownPoint> old_points = PointsOf(*old_doc);
    // Only a change of `shown` acts. A point shown in both documents keeps its property as it
    // stands, even if its name or schema differs. Erasing a key that is absent, as for a point
    // shown through "selectFieldKey", does nothing.
    for (const auto& [id, p] : points) {
      auto was = old_points.find(id);
      const bool shown_before = was != old_points.end() && was->second.shown;
      if (p.shown && !shown_before && p.select_key.empty()) props[prefix + id] = DisplayProperty(id, p);
      if (!p.shown && shown_before) props.erase(prefix + id);
    }
    // Points that are gone from the new document altogether, which the loop above does not visit.
    for (const auto& [id, p] : old_points) {
      if (p.shown && !points.contains(id)) props.erase(prefix + id);
    }
    // The comparison goes by keys alone. A property overwritten under a key the model already had
    // lands in neither list, so it changes "defaultProperties" but leaves the forms alone.
    for (const auto& [key, v] : props) {
      if (!before.contains(key)) added.emplace_back(key);
    }
    for (const auto& [key, v] : before) {
      if (!props.contains(key)) removed.emplace_back(key);
    }
  }
  json::object row{{"id", model_id}, {"defaultProperties", props}};
  // With no key added or removed, the row carries no "schema" or "draft", only the properties.
  if (!added.empty() || !removed.empty()) {
    for (const char* form : {"schema", "draft"}) {
      const json::value* v = model.if_contains(form);
      row[form] = FollowForm(v ? *v : json::value(), added, removed, props);
    }
  }
  // The row is written first, so that a reader reloading the model because of the notice or the
  // cache deletion finds the new properties.
  deps_.store->UpdateModelRow(c, who.project, model, row);
  cache::AnnounceChange(deps_.redis.get(), deps_.notices.get(), who.project, cache::kModelKind, model_id);
  if (!deps_.model_cache) return;
  try {
    // The row is already stored at this point, so a failed deletion is logged and does not fail
    // the call.
    deps_.model_cache->TriggerDelete(c, who.project, model_id);
  } catch (const std::exception& e) {
    logger::Warnf("删除模型缓存失败: %s", e.what());
  }
}

}  // namespace table_record::logic
