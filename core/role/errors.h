// The business codes of core/role: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace role::codes {

// "不允许修改超级管理员角色"
inline constexpr int64_t kRootRoleChange = 120230001;
// "不允许删除超级管理员角色"
inline constexpr int64_t kRootRoleDelete = 120230002;

}  // namespace role::codes
