// The business codes of core/system_variable: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace system_variable::codes {

// "必填项[类型]为空"
inline constexpr int64_t kBlankType = 120140002;
// "必填项[编号]为空"
inline constexpr int64_t kBlankUID = 120140003;
// "必填项[值]为空"
inline constexpr int64_t kBlankValue = 120140004;
// a workbook row's blank cells out of order (second)
inline constexpr int64_t kSheetSecondBlank = 120140005;
// a workbook row's blank cells out of order (third)
inline constexpr int64_t kSheetThirdBlank = 120140006;
// a workbook row cannot be read
inline constexpr int64_t kSheetRowFailed = 120140007;
// "编号必须为汉字、字母、数字、特殊字符!@$-_冒号"
inline constexpr int64_t kBadUID = 120140008;
// "存入值类型错误 %s"
inline constexpr int64_t kBadValueKind = 120140009;

}  // namespace system_variable::codes
