// The business codes of core/dashboard: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace dashboard::codes {

// downloading the package failed
inline constexpr int64_t kFetchFailed = 120050005;
// "因未对拷贝的流程图进行名称修改，导致流程图重名"
inline constexpr int64_t kCopiedFlowNameTaken = 120050007;
// a recycled name without its number
inline constexpr int64_t kBadRecycledName = 120050010;
// "当前用户没有该画面的修改权限"
inline constexpr int64_t kNoEditRight = 120050026;

}  // namespace dashboard::codes
