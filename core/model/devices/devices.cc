// The drivers' lookups: the device models of a driver type and instance group with their
// assets, one asset checked against its model's driver, and the simulated assets.
#include <utility>

#include "core/model/devices/devices.h"
#include "core/model/errors.h"
#include "core/model/logic_impl.h"
#include "core/model/devices/logic_devices.h"
#include "lib/json/fields.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"

namespace model::logic {

using namespace devices;

namespace {

// A listed device model: its id and device block.
struct DeviceModel {
  std::string id;
  json::object model;   // as ListModels answers it
  json::object device;  // the model's device block
};

// The models whose feature list mentions "device", each with a text id and a device
// block; `no_block_text` is the refusal of a model without one.
std::vector<DeviceModel> ListDeviceModels(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                          const std::string& user_id, std::string_view no_block_text) {
  db::QueryOption q;
  q.filter = {{"function", json::object{{"$regex", "device"}}}};
  std::vector<DeviceModel> out;
  for (auto& doc : ListModels(self, c, project, user_id, std::move(q))) {
    // One model without a usable id fails the whole listing instead of being left out; the same
    // goes for a missing device block below.
    auto id = json::OptionalTextAt(doc, "id");
    if (!id || id->empty()) throw errors::New400Response(codes::kNoModelID, "表id字段不存在或非字符串");
    const json::value* device = At(doc, "device");
    // A stored empty block reads as {}: only a block of another kind is refused.
    if (device == nullptr || !device->is_object())
      throw errors::New400Response(codes::kNoDeviceBlock, no_block_text, *id);
    // Copied out before the next line, because `device` points into `doc`, which is moved there.
    json::object block = device->get_object();
    out.push_back({std::move(*id), std::move(doc), std::move(block)});
  }
  return out;
}

// The asset's own device settings as its "device", when they are a document.
void CopyOwnDevice(json::object& asset) {
  // An asset without "_settings" or without a device document in it is left unchanged.
  const json::object* settings = ObjectAt(asset, "_settings");
  if (settings == nullptr) return;
  if (const json::object* own = ObjectAt(*settings, "device")) asset["device"] = *own;
}

// Common answer shape of the three listings. A model without a text title gets a blank one.
json::object ModelAnswer(const DeviceModel& m, json::array devices) {
  return json::object{{"id", m.id},
                      {"title", json::OptionalTextAt(m.model, "title").value_or("")},
                      {"device", m.device},
                      {"devices", std::move(devices)}};
}

// Reads the assets of one model with just the requested fields. Each has its own device settings
// lifted to "device", so callers need not look into "_settings".
json::array ReadDeviceAssets(const TableSchema& self, const ctx::Context& c, const std::string& project,
                             const std::string& user_id, const DeviceModel& m,
                             std::initializer_list<const char*> projection) {
  db::QueryOption q;
  for (const char* key : projection) q.project[key] = 1;
  json::array out;
  for (auto& asset : ReadAssets(self, c, project, user_id, m.model, std::move(q)).records) {
    CopyOwnDevice(asset);
    out.push_back(std::move(asset));
  }
  return out;
}

// The models of the driver type, as both group lookups filter them; each kept model is
// handed to `keep` with whether its group matches.
template <class Keep>
void EachModelOfDriver(const TableSchema& self, const ctx::Context& c, const std::string& project,
                       const std::string& user_id, const std::string& driver, const std::string& group, Keep keep) {
  // Refused up front, since a blank driver would otherwise equal the blank driver text of a model.
  if (driver.empty()) throw errors::New400Response(codes::kBlankDriver, "驱动id为空");
  for (const auto& m : ListDeviceModels(self, c, project, user_id, "表 %s 设备配置不存在或非对象")) {
    const auto model_driver = json::OptionalTextAt(m.device, "driver");
    // A model without a driver is passed over with a debug line, whereas FindDevice refuses it
    // with an error.
    if (!model_driver) {
      logger::WithContext(c).Debugf("查询驱动配置数据driver为空,驱动类型:%s,驱动实例组:%s,表:%s ", driver, group, m.id);
      continue;
    }
    if (*model_driver != driver) {
      logger::WithContext(c).Debugf("查询驱动配置数据driver,驱动类型:%s,驱动实例组:%s,表:%s,查询的驱动类型:%s", driver,
                                    group, m.id, *model_driver);
      continue;
    }
    // Compares an optional with a text: a model without "groupId" never matches, not even when the
    // requested group is blank.
    keep(m, json::OptionalTextAt(m.device, "groupId") == group);
  }
}

}  // namespace

Devices::Devices(const TableSchema& models) : models_(models) {}

json::array Devices::QueryDeviceByDriverAndGroupId(const ctx::Context& c, const std::string& project,
                                                   const std::string& user_id, const std::string& driver,
                                                   const std::string& group) const {
  json::array out;
  EachModelOfDriver(models_, c, project, user_id, driver, group, [&](const DeviceModel& m, bool same_group) {
    // The assets of another group's model are read all the same: a failing read fails the call.
    json::array assets =
        ReadDeviceAssets(models_, c, project, user_id, m, {"id", "name", "_settings.device", "disable", "off"});
    // Runs before the group is considered, so an asset without an id fails the call even if its
    // model belongs to another group.
    for (const auto& asset : assets) {
      auto id = json::OptionalTextAt(asset.get_object(), "id");
      if (!id || id->empty()) throw errors::New400Response(codes::kNoAssetID, "表数据字段id不存在或非字符串");
    }
    if (same_group) out.push_back(ModelAnswer(m, std::move(assets)));
  });
  return out;
}

json::array Devices::QueryTableDeviceByDriverAndGroupId(const ctx::Context& c, const std::string& project,
                                                        const std::string& user_id, const std::string& driver,
                                                        const std::string& group) const {
  json::array out;
  // Answers the models alone: "devices" stays an empty list and no assets are read.
  EachModelOfDriver(models_, c, project, user_id, driver, group, [&](const DeviceModel& m, bool same_group) {
    if (same_group) out.push_back(ModelAnswer(m, json::array()));
  });
  return out;
}

// Narrows down in steps: find the one row for the asset id, take the model from it, compare the
// model's driver and group with the caller's, then read the asset. A failed check throws at once,
// and mismatches also log both values.
json::object Devices::FindDevice(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                 const std::string& driver, const std::string& group, const std::string& table,
                                 const std::string& id) const {
  const std::vector<std::string> features = {"device"};
  db::QueryOption q;
  q.filter = {{"tableData", id}};
  if (!table.empty()) {
    q.filter["tableInfo"] = table;
  } else {
    // Without a model id the same asset id may occur under several models. A copy of the query
    // that asks for no bodies gets the total, and more than one is refused before any row is read.
    db::QueryOption count = q;
    count.without_body = true;
    if (ReadAssetRows(models_, c, project, count, features).total > 1) {
      throw errors::New400Response(codes::kManyDevices, "当表id为空时,查询设备数据大于1");
    }
  }
  auto rows = ReadAssetRows(models_, c, project, std::move(q), features).records;
  if (rows.empty()) throw errors::New400Response(codes::kNoDevice, "设备数据为空");
  // Also guards the case with a model id given, for which no count was taken.
  if (rows.size() > 1) throw errors::New400Response(codes::kManyDevices, "当表id为空时,查询设备数据大于1");
  // The filter compares "tableInfo" with a plain id, but the row read back carries it as a
  // document holding that id.
  const json::object* info = ObjectAt(rows.front(), "tableInfo");
  if (info == nullptr) throw errors::New400Response(codes::kBadModelInfo, "查询的表信息格式不正确");
  const std::string model_id = json::OptionalTextAt(*info, "id").value_or("");
  if (!table.empty() && table != model_id) {
    logger::WithContext(c).Errorf("表标识不匹配,传入表:**%s**,查询表:**%s**", table, model_id);
    throw errors::New400Response(codes::kModelMismatch, "表标识不匹配");
  }

  // The row lookup above ran without the user; the model and the asset are read with the user's
  // id. The model id comes from the row, so this also works when the caller gave no table.
  json::object model = ReadModel(models_, c, project, model_id, user_id);
  const json::object* device = ObjectAt(model, "device");
  if (device == nullptr) throw errors::New400Response(codes::kNoDeviceBlock, "表 %s 设备配置不存在或非对象", model_id);
  const auto model_driver = json::OptionalTextAt(*device, "driver");
  // A missing driver and a different driver have separate codes. A blank driver text counts as
  // present and goes on to the comparison.
  if (!model_driver) throw errors::New400Response(codes::kNoDriverKind, "查询的表驱动类型为空");
  if (*model_driver != driver) {
    logger::WithContext(c).Errorf("查询驱动配置数据driver,传入驱动类型:%s,驱动实例组:%s,表:%s,查询的驱动类型:%s", driver,
                                  group, model_id, *model_driver);
    throw errors::New400Response(codes::kDriverMismatch, "查询的表驱动类型与传入的驱动类型不匹配");
  }
  // A model without a group is refused even if the caller passes a blank group.
  const auto model_group = json::OptionalTextAt(*device, "groupId");
  if (!model_group) throw errors::New400Response(codes::kNoDriverGroup, "驱动实例组参数为空");
  if (*model_group != group) {
    logger::WithContext(c).Errorf("查询驱动配置驱动实例组不匹配,查询组:%s,传入参数:%s,表:%s", *model_group, group, model_id);
    throw errors::New400Response(codes::kGroupMismatch, "查询的实例组id与传入的驱动实例组id不匹配");
  }

  auto asset = ReadAsset(models_, c, project, user_id, model, id);
  if (!asset) throw errors::ErrNotFound;
  CopyOwnDevice(*asset);
  return std::move(*asset);
}

// Lists simulated assets grouped by model, across all drivers and groups. A model's own flag takes
// in all its assets; without it each asset is judged by its own settings.
json::array Devices::QueryEmulator(const ctx::Context& c, const std::string& project,
                                   const std::string& user_id) const {
  json::array out;
  for (const auto& m : ListDeviceModels(models_, c, project, user_id, "表表 %s 设备配置不存在或非对象")) {
    json::array assets = ReadDeviceAssets(models_, c, project, user_id, m, {"id", "_settings.device"});
    const json::value* flag = At(m.device, "emulator");
    json::array kept;
    // Nothing but a boolean true counts; the text "true" does not. When the model's flag is set,
    // an asset's own false is not looked at.
    if (flag && flag->is_bool() && flag->get_bool()) {
      kept = std::move(assets);
    } else {
      for (auto& asset : assets) {
        // This "device" was lifted from the asset's settings by CopyOwnDevice. An asset without
        // such settings has no flag and drops out.
        const json::object* own = ObjectAt(asset.get_object(), "device");
        const json::value* own_flag = own ? At(*own, "emulator") : nullptr;
        if (own_flag && own_flag->is_bool() && own_flag->get_bool()) kept.push_back(std::move(asset));
      }
    }
    // Models left with no simulated asset do not appear in the answer, not even with an empty
    // list.
    if (!kept.empty()) out.push_back(ModelAnswer(m, std::move(kept)));
  }
  return out;
}

}  // namespace model::logic
