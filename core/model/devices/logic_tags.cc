// The data points and commands of a model, from its definition alone: its own device and
// computed points, its stored fields, its mapped assets' commands and, with the computed
// block's "auto", its child models' points (util::tags::HandleChildTagMerge, shared with
// an asset's points) and commands. Models are read as the root
// user; display names come from the "%s_Cache" entries that other services write.
#include <cmath>
#include <utility>

#include "core/model/devices/devices.h"
#include "core/model/errors.h"
#include "core/model/logic_impl.h"
#include "core/model/devices/logic_devices.h"
#include "core/model/store/store.h"
#include "core/model/store/store_relations.h"
#include "lib/cache/command_names.h"
#include "lib/errors/steps.h"
#include "lib/json/fields.h"
#include "lib/errors/response_error.h"
#include "lib/util/tag_merge.h"

namespace model::logic {

using namespace devices;

namespace {

// In seconds; used without a network block and also when neither the timeout nor the interval is a
// number.
constexpr int64_t kDefaultTimeout = 600;

// Accepts null and gives null for anything but an array, so it can wrap ObjectAt directly. The
// pointer leads into the document, which must outlive it.
const json::array* ListAt(const json::object* doc, std::string_view key) {
  if (doc == nullptr) return nullptr;
  const json::value* v = doc->if_contains(key);
  return v && v->is_array() ? &v->get_array() : nullptr;
}

// The seconds after which a device of the model counts as gone: the network timeout,
// else three intervals, else 600; only a model whose settings hold a network block
// reads either.
int64_t DeviceTimeout(const json::object& model) {
  const json::object* device = ObjectAt(model, "device");
  const json::object* settings = device ? ObjectAt(*device, "settings") : nullptr;
  const json::object* network = settings ? ObjectAt(*settings, "network") : nullptr;
  // Returns before the interval is looked at: {"interval":20} alone gives 600, not 60.
  if (network == nullptr) return kDefaultTimeout;
  // A timeout that is not a number, such as the text "30", falls through to the interval.
  // Fractions are cut off: 45.9 gives 45.
  if (const json::value* timeout = At(*network, "timeout"); timeout && timeout->is_number()) {
    return static_cast<int64_t>(std::trunc(timeout->to_number<double>()));
  }
  if (const json::value* interval = At(*settings, "interval"); interval && interval->is_number()) {
    // Multiplied before the fraction is cut: 2.5 gives 7.5 and so 7, where cutting first would
    // give 6.
    return static_cast<int64_t>(std::trunc(3 * interval->to_number<double>()));
  }
  return kDefaultTimeout;
}

// A point list in which the first point of an id wins and keeps its place.
class PointList {
 public:
  // The order of the calls decides which of two points with one id survives, so callers add the
  // preferred source first. Points that are no objects or have no text id are dropped silently.
  void Add(const json::value& point, std::optional<int64_t> timeout = std::nullopt) {
    if (!point.is_object()) return;
    auto id = json::OptionalTextAt(point.get_object(), "id");
    if (!id) return;
    for (const auto& p : points_) {
      // The unchecked access holds because no point enters the list without a text id. The scan is
      // linear, so building a list is quadratic in its length.
      if (p.get_object().at("id").get_string() == *id) return;
    }
    json::object copy = point.get_object();
    // Written on a copy, so the model's definition stays unchanged; a timeout the point already
    // carries is replaced.
    if (timeout) copy["timeout"] = *timeout;
    points_.push_back(std::move(copy));
  }
  void AddAll(const json::array* points, std::optional<int64_t> timeout = std::nullopt) {
    if (points == nullptr) return;
    for (const auto& p : *points) Add(p, timeout);
  }
  // The fields stored as data points: {id: the field key, name: its title or null}.
  void AddStoredFields(const json::object& model) {
    const json::object* schema = ObjectAt(model, "schema");
    const json::object* properties = schema ? ObjectAt(*schema, "properties") : nullptr;
    if (properties == nullptr) return;
    for (const auto& [key, field] : *properties) {
      if (!field.is_object()) continue;
      const json::value* stored = At(field.get_object(), "metricStore");
      // Only the boolean true counts; a text "true" does not store the field.
      if (!stored || !stored->is_bool() || !stored->get_bool()) continue;
      const json::value* title = At(field.get_object(), "title");
      // Added without a timeout. A field whose key is already a point's id adds nothing.
      Add(json::object{{"id", key}, {"name", title ? *title : json::value(nullptr)}});
    }
  }
  // A model's points: device points with its timeout, computed points, stored fields.
  void AddModel(const json::object& model) {
    // Device points come first and so win over computed points and stored fields of the same id.
    // Only they get the timeout.
    AddAll(ListAt(ObjectAt(model, "device"), "tags"), DeviceTimeout(model));
    AddAll(ListAt(ObjectAt(model, "computed"), "tags"));
    AddStoredFields(model);
  }
  // Moves the list out, so it is called once, after the last Add.
  json::array Take() { return std::move(points_); }

 private:
  json::array points_;
};

// Only a boolean true turns the children on; a missing block or another type counts as off.
bool AutoChildren(const json::object& model) {
  const json::object* computed = ObjectAt(model, "computed");
  const json::value* flag = computed ? At(*computed, "auto") : nullptr;
  return flag && flag->is_bool() && flag->get_bool();
}

// Asks the store's relations for the children of the model; a failed read is reported under
// kChildDeviceModelsUnread.
json::array ChildModels(const TableSchema& self, const ctx::Context& c, const std::string& project,
                        const std::string& id) {
  return errors::WithCode(codes::kChildDeviceModelsUnread,
                          [&] { return self.deps().store->relations().GetChildDataTable(c, project, id); });
}

// Entries that are not texts are skipped, and a null list gives an empty result.
std::vector<std::string> TextsOf(const json::array* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (const auto& v : *list) {
    if (v.is_string()) out.emplace_back(v.get_string());
  }
  return out;
}

// The command's id and title from its name, model, asset and type.
json::object Formatted(const TableSchema& self, json::object command) {
  // The names of the model and the asset are looked up in Redis by id while the command is
  // formatted.
  return cache::FormatCommand(std::move(command),
                              [&](const std::string& id) { return cache::CachedName(self.deps().redis.get(), id); });
}

// The commands of a model: its own, those of its mapped assets' models, and with "auto"
// those of its child models, one copy per type of the child.
json::array Commands(const TableSchema& self, const ctx::Context& c, const std::string& project,
                     const json::object& model) {
  const std::string& root = self.settings().root_user;
  const std::string model_id = json::OptionalTextAt(model, "id").value_or("");
  json::array list;
  // Copied as it stands, entries that are no objects included; the last loop of this function
  // drops those.
  if (const json::array* own = ListAt(ObjectAt(model, "device"), "commands")) list = *own;

  if (const json::array* computed = ListAt(ObjectAt(model, "computed"), "tags")) {
    for (const auto& point : *computed) {
      if (!point.is_object() || json::OptionalTextAt(point.get_object(), "type") != "mapping") continue;
      const json::object* mapping = ObjectAt(point.get_object(), "mapping");
      const json::object* data = mapping ? ObjectAt(*mapping, "tableData") : nullptr;
      const json::object* table = data ? ObjectAt(*data, "table") : nullptr;
      // A mapping point without a table document is skipped, while one whose table has no text id
      // is refused below.
      if (table == nullptr) continue;
      const auto mapped_id = json::OptionalTextAt(*table, "id");
      if (!mapped_id) throw errors::New400Response(codes::kMappedModelNoID, "映射节点的表对象中不存在表id字段或类型错误");
      const auto asset_id = json::OptionalTextAt(*data, "id");
      if (!asset_id) throw errors::New400Response(codes::kMappedAssetNoID, "映射节点的资产对象中不存在资产ID字段或类型错误");
      // Goes into both errors below, so that a refusal tells which asset the point maps.
      const json::object data_of_asset{{"id", *asset_id}};
      json::object mapped;
      try {
        mapped = ReadModel(self, c, project, *mapped_id, root);
      } catch (...) {
        throw errors::Wrap400ErrResponse(std::current_exception(), codes::kMappedModelUnread, data_of_asset, "");
      }
      try {
        // Thrown inside the try on purpose: an asset that is absent gets the same code,
        // kMappedAssetUnread, as one whose read failed.
        if (!ReadAsset(self, c, project, root, mapped, *asset_id)) throw errors::ErrNotFound;
      } catch (...) {
        throw errors::Wrap400ErrResponse(std::current_exception(), codes::kMappedAssetUnread, data_of_asset, "");
      }
      // The model's own commands are in the list already, so mapping one of its own assets would
      // repeat them. The test stands after the reads because such an asset must exist too.
      if (*mapped_id == model_id) continue;
      if (const json::array* commands = ListAt(ObjectAt(mapped, "device"), "commands")) {
        for (const auto& command : *commands) {
          if (!command.is_object()) continue;
          json::object copy = command.get_object();
          // These two ids tell whose command it is, and Formatted builds the id from them: "open"
          // of type "ctl" becomes open-<model>-<asset>-ctl.
          copy["tableDataId"] = *asset_id;
          copy["tableId"] = *mapped_id;
          list.push_back(std::move(copy));
        }
      }
    }
  }

  if (AutoChildren(model)) {
    for (const auto& child_value : ChildModels(self, c, project, model_id)) {
      if (!child_value.is_object()) continue;
      const json::object& child = child_value.get_object();
      const std::string child_id = json::OptionalTextAt(child, "id").value_or("");
      const std::vector<std::string> types = TextsOf(ListAt(&child, "type"));
      const json::array* commands = ListAt(ObjectAt(child, "device"), "commands");
      if (commands == nullptr) continue;
      for (const auto& command : *commands) {
        if (!command.is_object()) continue;
        // A child without types yields each command once, with the command's own type untouched.
        if (types.empty()) {
          json::object copy = command.get_object();
          copy["tableId"] = child_id;
          list.push_back(std::move(copy));
        }
        // With types, each command is copied per type and its own type replaced: 3 commands and 2
        // types give 6 entries. Child commands carry a tableId but no tableDataId, since no single
        // asset is meant.
        for (const auto& type : types) {
          json::object copy = command.get_object();
          copy["type"] = type;
          copy["tableId"] = child_id;
          list.push_back(std::move(copy));
        }
      }
    }
  }

  json::array out;
  for (auto& entry : list) {
    // Drops what is no object among the model's own commands; the order of the list, own, mapped,
    // then child commands, is kept.
    if (entry.is_object()) out.push_back(Formatted(self, std::move(entry.get_object())));
  }
  return out;
}

}  // namespace

// Empty lists are left out, so a model without points and types gives {} and not two empty arrays.
json::object Tags::ToJSON() const {
  json::object out;
  if (!tags.empty()) out["tags"] = tags;
  if (!types.empty()) {
    json::array list;
    for (const auto& t : types) list.emplace_back(t);
    out["types"] = std::move(list);
  }
  return out;
}

// Collects the model's own points first and, with "auto", merges the points of its children into
// them. Throws if the model cannot be read.
Tags Devices::FindTagByID(const ctx::Context& c, const std::string& project, const std::string& id) const {
  const json::object model = ReadModel(models_, c, project, id, models_.settings().root_user);
  PointList points;
  points.AddModel(model);
  Tags out;
  out.tags = points.Take();
  if (AutoChildren(model)) {
    std::vector<json::object> children;
    for (const auto& child : ChildModels(models_, c, project, id)) {
      if (child.is_object()) children.push_back(child.get_object());
    }
    // The model's own points go in as the start of the merge, which keeps them ahead of a child's
    // point with the same id.
    out.tags = util::tags::HandleChildTagMerge(children, std::move(out.tags), {});
  }
  out.types = TextsOf(ListAt(&model, "type"));
  return out;
}

json::array Devices::FindCommandsByID(const ctx::Context& c, const std::string& project,
                                      const std::string& id) const {
  return Commands(models_, c, project, ReadModel(models_, c, project, id, models_.settings().root_user));
}

json::object Devices::FindCommandsByIDs(const ctx::Context& c, const std::string& project,
                                        const std::vector<std::string>& ids) const {
  json::object out;
  // Without ids there is nothing to look up, so no query is made.
  if (ids.empty()) return out;
  json::array list;
  for (const auto& id : ids) list.emplace_back(id);
  db::QueryOption q;
  q.filter = {{"id", std::move(list)}};
  for (const auto& model : ListModels(models_, c, project, models_.settings().root_user, std::move(q))) {
    // Ids without a model have no key in the result. Commands may throw on a bad mapping point,
    // and then the whole call fails, not just that model's entry.
    out[json::OptionalTextAt(model, "id").value_or("")] = Commands(models_, c, project, model);
  }
  return out;
}

}  // namespace model::logic
