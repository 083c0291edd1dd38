// The business codes of core/permission: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace permission::codes {

// "用户的角色ID列表字段不存在或格式错误"
inline constexpr int64_t kNoRoleIDs = 120210017;
// "用户缓存中用户id字段不存在或类型错误"
inline constexpr int64_t kNoCachedUserID = 120210018;
// the permission settings cannot be normalised
inline constexpr int64_t kSettingsUnnormalised = 120210021;
// reading the data settings of a department failed
inline constexpr int64_t kDeptDataSettingsUnread = 120210025;
// reading the departments below failed
inline constexpr int64_t kDeptsBelowUnread = 120210027;
// reading the user's cached login context failed
inline constexpr int64_t kLoginCacheUnread = 120210028;
// the account has expired (423), or its permission list cannot be read
inline constexpr int64_t kAccountExpired = 120210029;
// reading the user failed (423)
inline constexpr int64_t kUserUnread = 120210030;

}  // namespace permission::codes
