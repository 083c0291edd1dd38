// The business codes of core/dept: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace dept::codes {

// "父子部门循环错误"
inline constexpr int64_t kLoop = 120060002;
// "传入的新部门编号不是字符串"
inline constexpr int64_t kNewIDNotText = 120060003;
// reading the departments failed
inline constexpr int64_t kDeptsUnread = 120060007;

}  // namespace dept::codes
