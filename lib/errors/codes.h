// The business codes the libraries answer with, and the ones every domain shares with them:
// the number a caller sees beside the message. The numbers are the platform's and stay as
// they are; a domain's own codes are in core/<domain>/errors.h.
#pragma once

#include <cstdint>

namespace errors::codes {

// the token cannot be verified (401, the check's own text)
inline constexpr int64_t kTokenUnverified = 100010001;
// "无效令牌或者签名方法" (401)
inline constexpr int64_t kTokenInvalid = 100010002;
// "store错误": the token's revocation state cannot be read (401)
inline constexpr int64_t kTokenStateUnread = 100010003;
// issuing a token failed (401, the cause's text)
inline constexpr int64_t kTokenNotIssued = 100010004;
// "解析请求参数发生错误 - %s": the body, form or query cannot be read
inline constexpr int64_t kBadRequest = 100020001;
// a database call failed (the database's text)
inline constexpr int64_t kDatabaseFailed = 100030001;
// "资源不存在"
inline constexpr int64_t kNotFound = 100030002;
// "未找到请求路由" (404)
inline constexpr int64_t kNoRoute = 100030003;
// "查询 Rate Limit 错误"
inline constexpr int64_t kRateLimitUnread = 100030006;
// "加密字符串错误！"
inline constexpr int64_t kBadCipherText = 100050041;
// a blank name
inline constexpr int64_t kBlankName = 120010002;
// "名称[%s]已被占用"
inline constexpr int64_t kNameTaken = 120010003;
// a write failed (the cause's text)
inline constexpr int64_t kWriteFailed = 120020016;
// "用户id为空"
inline constexpr int64_t kBlankUserID = 120060001;

}  // namespace errors::codes
