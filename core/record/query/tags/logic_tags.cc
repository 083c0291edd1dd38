// The data points and commands of an asset: the model's points and commands with the
// asset's own settings laid over them, and the commands of its child assets. The asset is
// read through the record query as the acting user, so an asset the user may not view has
// no points and no commands.
#include <cmath>

#include "core/kit/model_doc.h"
#include "core/model/errors.h"
#include "core/record/errors.h"
#include "core/record/query/logic_impl.h"
#include "core/record/query/tags/tags.h"
#include "lib/cache/command_names.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/util/tag_merge.h"

namespace record::query::logic {

using kit::model_doc::TextIn;

namespace {

// Null goes in and comes out as null, so lookups can be nested without a check at each level.
const json::object* ObjectIn(const json::object* o, std::string_view key) {
  if (o == nullptr) return nullptr;
  const json::value* v = o->if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

const json::array* ListIn(const json::object* o, std::string_view key) {
  if (o == nullptr) return nullptr;
  const json::value* v = o->if_contains(key);
  return v && v->is_array() ? &v->get_array() : nullptr;
}

// The asset's "_settings".<feature>.
const json::object* Settings(const json::object& asset, std::string_view feature) {
  return ObjectIn(ObjectIn(&asset, "_settings"), feature);
}

// Returns copies, so the callers can add "tableDataId" to a command without changing the document
// it came from.
std::vector<json::object> Commands(const json::object* device) {
  std::vector<json::object> out;
  if (const json::array* list = ListIn(device, "commands")) {
    for (const auto& c : *list) {
      if (c.is_object()) out.push_back(c.get_object());
    }
  }
  return out;
}

// The fields stored as metrics, as points {"id": the field key, "name": its title}.
json::array MetricFields(const json::object& model) {
  json::array fields;
  const json::object* props = kit::model_doc::Properties(model);
  if (props == nullptr) return fields;
  for (const auto& [key, def] : *props) {
    if (!def.is_object()) continue;
    const json::value* stored = def.get_object().if_contains("metricStore");
    if (!stored || !stored->is_bool() || !stored->get_bool()) continue;
    const json::value* title = def.get_object().if_contains("title");
    fields.push_back(json::object{{"id", key}, {"name", title ? *title : json::value(nullptr)}});
  }
  return fields;
}

}  // namespace

// An explicit "network"."timeout" wins; otherwise three times "interval" is taken, cut to a whole
// number: an interval of 2.5 gives 7.5 and so 7. Without a "network" object there is no result,
// whatever the interval says.
std::optional<int64_t> DeviceTimeoutOf(const json::object* device) {
  const json::object* settings = ObjectIn(device, "settings");
  const json::object* network = ObjectIn(settings, "network");
  if (network == nullptr) return std::nullopt;
  if (const json::value* t = network->if_contains("timeout"); t && t->is_number()) {
    return static_cast<int64_t>(std::trunc(t->to_number<double>()));
  }
  if (const json::value* i = settings->if_contains("interval"); i && i->is_number()) {
    return static_cast<int64_t>(std::trunc(3 * i->to_number<double>()));
  }
  return std::nullopt;
}

// The first point with an id wins: a later tag with the same id is dropped whole, also within one
// list. Tags without a string id are skipped, because the search here and in MergePoints reads
// "id" of each point already listed.
void AppendPoints(json::array& points, const json::array* tags, std::optional<int64_t> timeout) {
  if (tags == nullptr) return;
  for (const auto& tag : *tags) {
    if (!tag.is_object() || !tag.get_object().contains("id") || !tag.get_object().at("id").is_string()) continue;
    const json::value& id = tag.get_object().at("id");
    bool present = false;
    for (const auto& p : points) present = present || p.get_object().at("id") == id;
    if (present) continue;
    json::object copy = tag.get_object();
    // Replaces a "timeout" the tag itself carries; without a given timeout the tag's own stays.
    if (timeout) copy["timeout"] = *timeout;
    points.push_back(std::move(copy));
  }
}

// Unlike AppendPoints, a tag whose id is already listed is laid over that point member by member.
// The given timeout goes only to points added here; a listed point changes its timeout only
// through the tag's own "timeout" member.
void MergePoints(json::array& points, const json::array* tags, std::optional<int64_t> timeout) {
  if (tags == nullptr) return;
  for (const auto& tag : *tags) {
    if (!tag.is_object() || !tag.get_object().contains("id") || !tag.get_object().at("id").is_string()) continue;
    const json::object& t = tag.get_object();
    json::object* existing = nullptr;
    for (auto& p : points) {
      if (p.get_object().at("id") == t.at("id")) existing = &p.get_object();
    }
    // `existing` points into the array, and adding a point may move the elements; a point is
    // therefore added only when nothing was found.
    if (existing == nullptr) {
      json::object copy = t;
      if (timeout) copy["timeout"] = *timeout;
      points.push_back(std::move(copy));
      continue;
    }
    for (const auto& [k, v] : t) {
      // Null and empty text leave the listed value alone, while false and 0 replace it: {"name":
      // "", "unit": "V"} over {"name": "Ua"} gives {"name": "Ua", "unit": "V"}.
      if (v.is_null() || (v.is_string() && v.get_string().empty())) continue;
      (*existing)[k] = v;
    }
  }
}

// Builds the list in layers, and their order decides which value stays: model tags, metric fields,
// tags of the child models, then the asset's own settings.
json::array TableData::FindTagByID(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                   const std::string& id, const std::string& user_id) const {
  QueryParam in;
  in.project = project;
  in.user_id = user_id;
  in.table_id = table_id;
  in.query.filter = json::object{{"id", id}};
  in.query.project = json::object{{"device", 1}, {"computed", 1}, {"_settings.device", 1}, {"_settings.computed", 1}};
  // Taken once filter and projection are set, so the text describes the same query as the option.
  in.query_string = json::Marshal(in.query.ToJson());
  Page page = Query(c, in);
  if (page.records.empty() || !deps_.tag_sources) return {};
  const json::object& asset = page.records.front();
  const json::object model = deps_.tag_sources->Model(c, project, table_id);

  // The asset's setting comes before the model's, and 600 stands when neither gives one; device
  // points therefore have a timeout in any case, while computed points are passed none.
  const std::optional<int64_t> timeout =
      DeviceTimeoutOf(Settings(asset, "device")).value_or(DeviceTimeoutOf(ObjectIn(&model, "device")).value_or(600));
  json::array points;
  AppendPoints(points, ListIn(ObjectIn(&model, "device"), "tags"), timeout);
  AppendPoints(points, ListIn(ObjectIn(&model, "computed"), "tags"), std::nullopt);
  const json::array fields = MetricFields(model);
  // Merged, not appended: a metric field whose key equals a tag's id gives that point its title as
  // name, and a field without a title leaves the name as it was.
  MergePoints(points, &fields, std::nullopt);
  const json::value* automatic = ObjectIn(&model, "computed") ? ObjectIn(&model, "computed")->if_contains("auto")
                                                              : nullptr;
  if (automatic && automatic->is_bool() && automatic->get_bool()) {
    std::vector<json::object> children;
    try {
      children = deps_.tag_sources->ChildModels(c, project, table_id);
    } catch (...) {
      // Whatever the read of the child models throws leaves here as a 400 with this code, so no
      // list without the children's tags is returned.
      throw errors::WrapResponseWithField(std::current_exception(), 400, "", model::codes::kChildDeviceModelsUnread,
                                          nullptr, "");
    }
    points = util::tags::HandleChildTagMerge(children, std::move(points), {});
  }
  // Laid on last, so that what the asset sets wins over the model and its children; an id found
  // only here becomes a new point.
  MergePoints(points, ListIn(Settings(asset, "device"), "tags"), timeout);
  MergePoints(points, ListIn(Settings(asset, "computed"), "tags"), std::nullopt);
  return points;
}

json::array TableData::FindQueryCommandsByID(const ctx::Context& c, const std::string& project,
                                             const std::string& table_id, const std::string& user_id,
                                             const std::string& id) const {
  // `ids` is a single id for the asset itself and an array for its children; both go through Query
  // as the acting user, so the same view rights hold for children.
  auto asset_of = [&](const std::string& model_id, json::value ids) {
    QueryParam in;
    in.project = project;
    in.user_id = user_id;
    in.table_id = model_id;
    in.query.filter = json::object{{"id", std::move(ids)}};
    in.query.project = json::object{{"id", 1}, {"device", 1}, {"_settings.device", 1}};
    in.query_string = json::Marshal(in.query.ToJson());
    return Query(c, in).records;
  };
  const std::vector<json::object> assets = asset_of(table_id, json::value(id));
  if (assets.empty() || !deps_.tag_sources) return {};
  std::vector<json::object> list;
  for (auto& command : Commands(Settings(assets.front(), "device"))) {
    command["tableDataId"] = id;
    list.push_back(std::move(command));
  }
  const json::object model = deps_.tag_sources->Model(c, project, table_id);
  for (auto& command : Commands(ObjectIn(&model, "device"))) list.push_back(std::move(command));

  // Grouping the links by model means one asset query and one model read per child model, in the
  // order of the model ids.
  std::map<std::string, json::array> children;  // child model -> its assets linked to this one
  for (const auto& link : deps_.store->ChildLinks(c, project, table_id, id)) {
    children[TextIn(link, "tableId")].push_back(json::string(TextIn(link, "tableDataId")));
  }
  for (auto& [child_model, ids] : children) {
    const std::vector<json::object> child_assets = asset_of(child_model, json::value(ids));
    if (child_assets.empty()) continue;
    // The first asset returned stands for its child model: its settings are used, and its id goes
    // into the commands of that model too.
    const std::string child_id = TextIn(child_assets.front(), "id");
    // Ends the whole call, unlike a child model with no asset in the answer, which is passed over.
    if (child_id.empty()) throw errors::New400Response(codes::kNoChildAsset, "子设备id不存在或类型错误");
    for (auto& command : Commands(Settings(child_assets.front(), "device"))) {
      command["tableDataId"] = child_id;
      list.push_back(std::move(command));
    }
    const json::object child = deps_.tag_sources->Model(c, project, child_model);
    for (auto& command : Commands(ObjectIn(&child, "device"))) {
      command["tableDataId"] = child_id;
      list.push_back(std::move(command));
    }
  }
  json::array out;
  // Formatted in one pass at the end, when the commands already carry their "tableDataId"; the
  // callback looks up the cached display name for an id.
  for (auto& command : list) {
    out.push_back(cache::FormatCommand(std::move(command),
                                       [&](const std::string& name_id) { return deps_.store->CachedName(name_id); }));
  }
  return out;
}

}  // namespace record::query::logic
