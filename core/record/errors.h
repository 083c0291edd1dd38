// The business codes of core/record: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace record::codes {

// reading the departments a record names failed
inline constexpr int64_t kDeptsUnread = 120050020;
// reading the roles a record names failed
inline constexpr int64_t kRolesUnread = 120050023;
// "传入参数表ID为空"
inline constexpr int64_t kArchiveNoModel = 120150001;
// "传入参数记录ID为空"
inline constexpr int64_t kArchiveNoRecord = 120150002;
// "未查询到对应的表定义"
inline constexpr int64_t kNoModelDefinition = 120210001;
// "设备编号必须为汉字、字母、数字、特殊字符!@$-_():"
inline constexpr int64_t kBadRecordID = 120210002;
// "当前用户不能进行添加操作"
inline constexpr int64_t kAddRefused = 120210003;
// the record's change text cannot be built
inline constexpr int64_t kChangeTextFailed = 120210004;
// a workbook import failed (the cause's text)
inline constexpr int64_t kImportFailed = 120210005;
// "子设备id不存在或类型错误"
inline constexpr int64_t kNoChildAsset = 120210006;
// "传入的新设备编号不是字符串"
inline constexpr int64_t kNewIDNotText = 120210007;
// "传入的新记录编号不存在或为空"
inline constexpr int64_t kNoNewID = 120210008;
// a serial number's bit count is missing or out of range
inline constexpr int64_t kBadSerialBits = 120210009;
// a serial number's start is missing
inline constexpr int64_t kBadSerialStart = 120210010;
// a serial number's step is missing
inline constexpr int64_t kBadSerialStep = 120210011;
// a property value that is no decimal number
inline constexpr int64_t kNotDecimal = 120210012;
// a property value that is no whole number
inline constexpr int64_t kNotWhole = 120210013;
// a relation property's value cannot be turned into ids
inline constexpr int64_t kRelationUnconvertible = 120210014;
// "导入的表记录第 %d 列存在重复列名"
inline constexpr int64_t kDuplicateColumn = 120210022;
// "导入的表记录第 %d 行的必填字段未填"
inline constexpr int64_t kRequiredCellBlank = 120210023;
// reading the parent links of records failed
inline constexpr int64_t kParentLinksUnread = 120210033;
// "通过代理存储的数据为空"
inline constexpr int64_t kNoProxyData = 120210034;
// "数据服务不可用": the data interface call failed
inline constexpr int64_t kDataServiceFailed = 120210035;
// "数据源数量接口为空"
inline constexpr int64_t kNoCountInterface = 120210037;
// the data interface's count is not a number
inline constexpr int64_t kBadCountAnswer = 120210038;
// "导入的表记录第 %d 行存在重复id"
inline constexpr int64_t kDuplicateRowID = 120210039;

}  // namespace record::codes
