// Asset counts of device models and the online statistics of chosen models, counted for
// the calling user as a record listing would read them.
#include <utility>

#include "core/model/devices/devices.h"
#include "core/model/logic_impl.h"
#include "core/model/devices/logic_devices.h"
#include "lib/json/fields.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"

namespace model::logic {

using namespace devices;

namespace {

// The number of the model's assets the user may view under the filter.
int64_t CountAssets(const TableSchema& self, const ctx::Context& c, const std::string& project,
                    const std::string& user_id, const json::object& model, json::object filter) {
  // Only the total is read from the result, so the query asks for the count and leaves the record
  // bodies out.
  db::QueryOption q;
  q.with_count = true;
  q.without_body = true;
  q.filter = std::move(filter);
  return ReadAssets(self, c, project, user_id, model, std::move(q)).total;
}

// Looks at the schema's field definitions, not at a record: it tells whether the model declares
// the field at all.
bool HasField(const json::object& properties, std::string_view key) { return properties.contains(key); }

}  // namespace

// Lists the device models the user may see, then runs one count for each, so the cost grows with
// the number of models.
Stats Devices::StatsNodeUnderModel(const ctx::Context& c, const std::string& project,
                                   const std::string& user_id) const {
  db::QueryOption q;
  // Models with an empty function list do not match and so get no entry.
  q.filter = {{"function", json::object{{"$regex", "device"}}}};
  Stats out;
  for (const auto& model : ListModels(models_, c, project, user_id, std::move(q))) {
    const int64_t count = CountAssets(models_, c, project, user_id, model, {});
    out.entries.push_back(json::object{{"id", json::OptionalTextAt(model, "id").value_or("")},
                                       {"icon", json::OptionalTextAt(model, "icon").value_or("")},
                                       {"kind", json::OptionalTextAt(model, "kind").value_or("")},
                                       {"name", json::OptionalTextAt(model, "title").value_or("")},
                                       {"count", count}});
    // Raised once per entry pushed, so device_models equals the length of entries.
    ++out.device_models;
  }
  return out;
}

json::array Devices::StatsQuery(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                const json::object& params) const {
  json::array out;
  const json::value* ids_value = params.if_contains("tableIds");
  // A missing or non-array "tableIds" gives an empty array, not an error.
  if (ids_value == nullptr || !ids_value->is_array()) return out;
  const auto ids = util::loose::InterfaceListToStringList(ids_value->get_array());
  if (!ids || ids->empty()) return out;
  json::array list;
  for (const auto& id : *ids) list.emplace_back(id);
  db::QueryOption q;
  q.filter = {{"id", std::move(list)}};
  for (const auto& model : ListModels(models_, c, project, user_id, std::move(q))) {
    const std::string id = json::OptionalTextAt(model, "id").value_or("");
    const std::string name = json::OptionalTextAt(model, "title").value_or("");
    const int64_t count = CountAssets(models_, c, project, user_id, model, {});
    // Checked before the schema is read: a model without assets is listed with zeros even if it
    // has no fields, and the two further counts are spared.
    if (count == 0) {
      out.push_back(json::object{{"id", id}, {"name", name}, {"count", 0}, {"online", 0}, {"off", 0},
                                 {"offline", 0}, {"onlineRate", 0.0}});
      continue;
    }
    const json::object* schema = ObjectAt(model, "schema");
    const json::object* properties = schema ? ObjectAt(*schema, "properties") : nullptr;
    // Reached only with at least one asset; a model without field definitions is then left out of
    // the result.
    if (properties == nullptr) continue;
    // Assets switched off are neither online nor offline; without an "off" field none is.
    json::object online_filter{{"online", true}};
    if (HasField(*properties, "off")) {
      // Both false and null mean "not off". A bare false would miss the records whose off was
      // never set.
      online_filter["$or"] = json::array{json::object{{"off", false}}, json::object{{"off", nullptr}}};
    }
    // A model without an "online" field is not queried for it; its online count is 0 and its
    // assets that are not off come out as offline.
    const int64_t online = HasField(*properties, "online")
                               ? CountAssets(models_, c, project, user_id, model, std::move(online_filter))
                               : 0;
    const int64_t off =
        HasField(*properties, "off") ? CountAssets(models_, c, project, user_id, model, {{"off", true}}) : 0;
    // The rate is taken over the assets not switched off: 10 assets, 2 off and 6 online give 6 / 8
    // = 0.75. With all of them off the divisor would be 0, so the rate is set to 0.
    const double rate =
        count == off ? 0.0
                     : util::tagvalue::FormatFloatFourDigit(static_cast<double>(online) / static_cast<double>(count - off));
    // Offline is the remainder, 10 - 6 - 2 = 2 in that example, so an asset whose online is null
    // or missing counts as offline.
    out.push_back(json::object{{"id", id}, {"name", name}, {"count", count}, {"online", online}, {"off", off},
                               {"offline", count - online - off}, {"onlineRate", rate}});
  }
  return out;
}

}  // namespace model::logic
