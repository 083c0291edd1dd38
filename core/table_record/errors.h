// The business codes of core/table_record: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace table_record::codes {

// "缺少参数prop", or columns that are not a list
inline constexpr int64_t kBadColumns = 120030001;
// "传入参数不含关联的表字段"
inline constexpr int64_t kNoModelField = 120220001;
// "传入参数不含关联的设备字段"
inline constexpr int64_t kNoAssetField = 120220002;
// a department key names no department-type model
inline constexpr int64_t kNoParentModel = 120220004;
// "返回结果中不存在表ID字段"
inline constexpr int64_t kNoModelInResult = 120220005;
// "返回结果中不存在表记录ID字段"
inline constexpr int64_t kNoAssetInResult = 120220006;
// the live conditions cannot be applied to the found records
inline constexpr int64_t kResultUnhandled = 120220007;
// reading the online states failed
inline constexpr int64_t kOnlineUnread = 120220008;
// reading the focused records failed
inline constexpr int64_t kFocusUnread = 120220009;
// the record's model member cannot be reduced to its id
inline constexpr int64_t kModelInfoUnreduced = 120220010;
// the record's asset member cannot be reduced to its id
inline constexpr int64_t kAssetInfoUnreduced = 120220011;
// "实时数据筛选用的逻辑对象类型错误"
inline constexpr int64_t kBadLiveCondition = 120220012;
// a live-value condition cannot be evaluated
inline constexpr int64_t kLiveConditionFailed = 120220013;
// "该字段值为空": a paging value is missing
inline constexpr int64_t kBlankPagingValue = 120220014;
// "分页时skip字段超过返回结果总量"
inline constexpr int64_t kSkipPastTotal = 120220015;
// "关联表ID为空"
inline constexpr int64_t kBlankLinkedModel = 120220016;
// "关联资产ID为空"
inline constexpr int64_t kBlankLinkedAsset = 120220017;
// "查询回来的记录配置的ID字段不存在"
inline constexpr int64_t kStoredWithoutID = 120220018;
// a workbook row's asset id of digits only
inline constexpr int64_t kNumericAssetID = 120220021;
// a workbook row's asset id with special characters
inline constexpr int64_t kSpecialCharAssetID = 120220022;
// a workbook row's asset cannot be read
inline constexpr int64_t kAssetCellFailed = 120220023;
// a workbook row's warning logic is no JSON object
inline constexpr int64_t kBadWarnLogic = 120220024;
// a workbook cell is no JSON list
inline constexpr int64_t kNotJSONList = 120220025;
// a workbook cell is no JSON object
inline constexpr int64_t kNotJSONObject = 120220026;
// a workbook row's required cell is blank
inline constexpr int64_t kBlankCell = 120220027;
// a workbook row's cell is not text
inline constexpr int64_t kCellNotText = 120220028;
// a workbook row lacks a required cell
inline constexpr int64_t kMissingCell = 120220029;
// a workbook row's asset cannot be written
inline constexpr int64_t kAssetRowFailed = 120220030;
// another record holds the model and asset pair
inline constexpr int64_t kAssetRecordTaken = 120220031;

}  // namespace table_record::codes
