// The business codes of core/log_retention: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace log_retention::codes {

// "cycle must be greater than 0": the cycle or the days kept out of range
inline constexpr int64_t kBadCycle = 120010001;
// "项目 [%s] 添加定时任务失败: %s", or a plan of the same name
inline constexpr int64_t kPlanNotAdded = 120230012;
// "%s 应为文本": a plan's member of the wrong kind
inline constexpr int64_t kBadPlan = 120230013;
// "日志类型配置与 [%s] 完全重复"
inline constexpr int64_t kSameLogTypes = 120230014;
// "项目 [%s] 的清除任务与归档任务配置完全相同"
inline constexpr int64_t kSameAsOtherPlan = 120230015;
// "定时任务配置为空"
inline constexpr int64_t kBlankPlan = 120230016;
// "不支持的周期类型: %s"
inline constexpr int64_t kUnknownCycle = 120230017;
// "设置定时任务失败: %s"
inline constexpr int64_t kScheduleFailed = 120230018;
// "名称存在特殊字符: %s"
inline constexpr int64_t kSpecialCharInName = 120230019;
// "起始时间和终止时间不能同时为空": a run's range or action is not valid
inline constexpr int64_t kBadRun = 120230020;

}  // namespace log_retention::codes
