// Create: the one write every new per-asset setting passes through, keeping one record per
// model and asset.
#include <boost/algorithm/string/trim.hpp>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/model/reads.h"
#include "core/record/errors.h"
#include "core/table_record/errors.h"
#include "core/table_record/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/util/dotted_path.h"
#include "lib/util/rules.h"

namespace table_record::logic {

namespace {

// A missing "function", or one that is not a list, counts as no device model.
bool IsDeviceModel(const json::object& model) {
  const json::value* f = model.if_contains("function");
  if (!f || !f->is_array()) return false;
  for (const json::value& v : f->get_array()) {
    if (v.is_string() && v.get_string() == "device") return true;
  }
  return false;
}

}  // namespace

// Looks up the record of the document's model and asset, then updates it or saves a new one, and
// returns the id used as "InsertedID". The caller's `doc` is changed on the way: its id, its name
// and its dotted keys may differ afterwards.
json::object TableRecord::Create(const ctx::Context& c, const Caller& who, json::object& doc) const {
  std::string id = TextOf(doc, "id");
  if (const json::value* given = doc.if_contains("id"); !given || !given->is_string()) {
    id = crypto::NewObjectID();
    doc["id"] = id;
  }
  ReduceReferences(doc);
  const json::value* info = doc.if_contains("tableInfo");
  if (!info || !info->is_string()) throw errors::New400Response(codes::kNoModelField, "传入参数不含关联的表字段");
  const json::value* data = doc.if_contains("tableData");
  if (!data || !data->is_string()) throw errors::New400Response(codes::kNoAssetField, "传入参数不含关联的设备字段");
  // Copied because `info` and `data` point into `doc`, whose members may move when keys are set or
  // erased below.
  const std::string model_id(info->get_string());
  const std::string asset_id(data->get_string());
  // Trimming serves the test alone; the ids are used further on as they were given.
  if (boost::trim_copy(model_id).empty()) throw errors::New400Response(codes::kBlankLinkedModel, "关联表ID为空");
  if (boost::trim_copy(asset_id).empty()) throw errors::New400Response(codes::kBlankLinkedAsset, "关联资产ID为空");

  const json::object model = Model(c, who.project, model_id);
  // When the model lookup comes back empty, the check still gets an object with the model's id.
  CheckEdit(c, who, model.empty() ? json::object{{"id", model_id}} : model, asset_id);
  Forget(c, who.project, model_id, asset_id);
  if (IsDeviceModel(model)) {
    json::object asset = deps_.store->Asset(c, who.project, false, model, asset_id);
    const json::value* name = asset.if_contains("name");
    // The name comes from the asset, replacing whatever the caller sent, and is null when the
    // asset has none.
    doc["name"] = name ? *name : json::value(nullptr);
  } else {
    doc.erase("name");
  }

  // The lookup and the write of one pair run alone within the process.
  std::lock_guard pair(locks_.Of(who.project, model_id, asset_id));
  db::QueryOption lookup;
  lookup.filter = json::object{{"tableInfoId", model_id}, {"tableDataId", asset_id}};
  Found found = deps_.search->Query(c, who.project, "", deps_.root_user, lookup);
  if (!found.records.empty()) {
    const json::value* existing = found.records.front().if_contains("id");
    if (!existing || !existing->is_string()) {
      throw errors::New400Response(codes::kStoredWithoutID, "查询回来的记录配置的ID字段不存在");
    }
    const std::string existing_id(existing->get_string());
    // Replaces the id the document came with or was given above, so the pair keeps its one record.
    doc["id"] = existing_id;
    json::object stored = deps_.store->GetPlain(c, who.project, false, existing_id, model);
    Decode(stored);
    // Copied before the dotted keys are applied to `stored`, since the steps below compare the
    // document with the earlier state.
    const json::object old_doc = stored;
    // Dotted keys change one member of the stored feature; the document then carries the
    // whole feature with the change.
    std::set<std::string> firsts;
    // Collected first, because erasing from `doc` while iterating over it would invalidate the
    // loop.
    std::vector<std::string> dotted;
    for (const auto& [key, value] : doc) {
      if (std::string_view(key).find('.') != std::string_view::npos) dotted.emplace_back(key);
    }
    for (const std::string& key : dotted) {
      // With "warning.rules" in the document and {"rules": A, "x": 1} stored under "warning", the
      // stored object takes the new rules and keeps x. The dotted key leaves the document, and
      // "warning" is noted once however many of its members change.
      util::path::BaseSet(&stored, key, ".", doc.at(key));
      doc.erase(key);
      firsts.insert(key.substr(0, key.find('.')));
    }
    for (const std::string& first : firsts) {
      // The merged feature also replaces a plain key of the same name if the document carried
      // both.
      if (const json::value* v = stored.if_contains(first)) doc[first] = *v;
    }
    if (IsDeviceModel(model)) {
      NoticeSchedule(c, who, model, old_doc, doc);
      SyncDisplayProperties(c, who, model_id, doc, &old_doc);
    }
    Write(c, who, existing_id, doc, WriteKind::kUpdate, true, &model);
    Forget(c, who.project, model_id, asset_id);
    return json::object{{"InsertedID", existing_id}};
  }
  // The null pointer tells the callee that there is no earlier document to compare with.
  if (IsDeviceModel(model)) SyncDisplayProperties(c, who, model_id, doc, nullptr);
  // Dotted keys of a record that does not exist yet name no column and are not stored.
  const store::TypedRow row =
      deps_.store->GetExtStruct(who.project, model.empty() ? json::object{{"id", model_id}} : model, doc);
  deps_.store->Save(c, who.project, row);
  Forget(c, who.project, model_id, asset_id);
  return json::object{{"InsertedID", id}};
}

namespace {

// The computed points of a record that have a start time object, in order.
json::array Scheduled(const json::object& doc) {
  // A record without computed points and one whose points have no start time both give an empty
  // list, so they compare as equal.
  json::array out;
  const json::value* computed = doc.if_contains("computed");
  if (!computed || !computed->is_object()) return out;
  const json::value* tags = computed->get_object().if_contains("tags");
  if (!tags || !tags->is_array()) return out;
  for (const json::value& tag : tags->get_array()) {
    if (!tag.is_object()) continue;
    const json::value* start = tag.get_object().if_contains("startTime");
    if (start && start->is_object()) out.push_back(tag);
  }
  return out;
}

// Accepts the feature as an object or as JSON text of one. Other values give an empty object, but
// a parse error is passed on to the caller.
json::object FeatureObject(const json::object& model, std::string_view key) {
  const json::value* v = model.if_contains(key);
  if (!v) return {};
  if (v->is_object()) return v->get_object();
  if (v->is_string() && !v->get_string().empty()) {
    json::value decoded = json::Parse(v->get_string());
    if (decoded.is_object()) return decoded.get_object();
  }
  return {};
}

}  // namespace

void TableRecord::NoticeSchedule(const ctx::Context& c, const Caller& who, const json::object& model,
                                 const json::object& old_doc, const json::object& doc) const {
  const json::object full = deps_.models->GetDynamic(c, who.project, TextOf(model, "id"), model);
  // Create calls this before its write, so a missing definition refuses the update with the stored
  // record unchanged.
  if (TextOf(full, "id").empty()) throw errors::New400Response(record::codes::kNoModelDefinition, "未查询到对应的表定义");
  json::object device = FeatureObject(full, "device");
  json::object computed = FeatureObject(full, "computed");
  util::rules::SeenSet device_ids, device_names, computed_ids, computed_names;
  if (!util::rules::CheckTags(device, &computed, device_ids, device_names, computed_ids, computed_names)) return;
  // Compares the serialized lists, so a reordering or a change to another member of a scheduled
  // point counts as a change. Without a message queue there is nothing to notify.
  if (json::Marshal(Scheduled(old_doc)) == json::Marshal(Scheduled(doc)) || !deps_.mq) return;
  // A failed notice is just logged; if it escaped, Create would stop before writing the record.
  try {
    deps_.mq->Publish(c, {"cronTask", who.project, "all"}, "");
  } catch (const std::exception& e) {
    logger::Warnf("发送计算点调度通知失败: %s", e.what());
  }
}

}  // namespace table_record::logic
