// The business codes of core/model: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace model::codes {

// "画面id为空"
inline constexpr int64_t kBlankDashboardID = 120190018;
// "驱动id为空"
inline constexpr int64_t kBlankDriver = 120200001;
// "表id字段不存在或非字符串"
inline constexpr int64_t kNoModelID = 120200002;
// "表 %s 设备配置不存在或非对象"
inline constexpr int64_t kNoDeviceBlock = 120200003;
// "表数据字段id不存在或非字符串"
inline constexpr int64_t kNoAssetID = 120200005;
// a field key of digits only
inline constexpr int64_t kNumericFieldKey = 120200010;
// a field key with characters a column cannot hold
inline constexpr int64_t kBadFieldKey = 120200011;
// changing the model's record table failed
inline constexpr int64_t kRecordTableMigration = 120200012;
// changing the asset-record table failed
inline constexpr int64_t kAssetTableMigration = 120200013;
// changing the model's own collection failed
inline constexpr int64_t kModelTableMigration = 120200014;
// building the model's row failed
inline constexpr int64_t kRowLayoutFailed = 120200015;
// reading the child device models failed
inline constexpr int64_t kChildDeviceModelsUnread = 120200016;
// "映射节点的表对象中不存在表id字段或类型错误"
inline constexpr int64_t kMappedModelNoID = 120200017;
// "映射节点的资产对象中不存在资产ID字段或类型错误"
inline constexpr int64_t kMappedAssetNoID = 120200018;
// reading the model of the mapped asset failed
inline constexpr int64_t kMappedModelUnread = 120200019;
// reading the mapped asset failed
inline constexpr int64_t kMappedAssetUnread = 120200020;
// the model id is not of the allowed form
inline constexpr int64_t kBadID = 120200024;
// reading the parent models failed
inline constexpr int64_t kParentModelsUnread = 120200025;
// reading the child models failed
inline constexpr int64_t kChildModelsUnread = 120200026;
// the model id is blank
inline constexpr int64_t kBlankID = 120200027;
// the model id is taken
inline constexpr int64_t kTakenID = 120200028;
// building the table layout failed
inline constexpr int64_t kLayoutFailed = 120200029;
// "当表id为空时,查询设备数据大于1"
inline constexpr int64_t kManyDevices = 120200032;
// "设备数据为空"
inline constexpr int64_t kNoDevice = 120200033;
// "查询的表信息格式不正确"
inline constexpr int64_t kBadModelInfo = 120200034;
// "表标识不匹配"
inline constexpr int64_t kModelMismatch = 120200035;
// "查询的表驱动类型与传入的驱动类型不匹配"
inline constexpr int64_t kDriverMismatch = 120200036;
// "查询的表驱动类型为空"
inline constexpr int64_t kNoDriverKind = 120200037;
// "查询的实例组id与传入的驱动实例组id不匹配"
inline constexpr int64_t kGroupMismatch = 120200038;
// "驱动实例组参数为空"
inline constexpr int64_t kNoDriverGroup = 120200039;
// a field holds values that would not convert to its new kind
inline constexpr int64_t kValuesWouldBeLost = 120200040;

}  // namespace model::codes
