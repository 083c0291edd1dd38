// The business codes of core/messaging: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace messaging::codes {

// "查询短信模板失败"
inline constexpr int64_t kSmsTemplatesUnread = 120120001;
// "微信接口返回错误:%s %s", or an event key without a project
inline constexpr int64_t kWeChatAnswer = 120160001;
// "access_token不存在或类型错误"
inline constexpr int64_t kNoAccessToken = 120160002;
// "expires_in不存在或类型错误"
inline constexpr int64_t kNoTokenLifetime = 120160003;
// "获取微信二维码失败"
inline constexpr int64_t kQRCodeFailed = 120160004;
// "重新获取微信令牌后获取二维码仍失败"
inline constexpr int64_t kQRCodeFailedAgain = 120160005;
// "获取微信用户信息失败"
inline constexpr int64_t kFollowerUnread = 120160006;
// "获取access_token失败"
inline constexpr int64_t kOutsideTokenFailed = 120190019;

}  // namespace messaging::codes
