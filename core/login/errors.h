// The business codes of core/login: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace login::codes {

// "传入参数中没有用户名字段"
inline constexpr int64_t kNoUserName = 120020002;
// "传入参数中没有密码字段"
inline constexpr int64_t kNoPassword = 120020003;
// "账号冻结中，请%s后重试！"
inline constexpr int64_t kAccountLocked = 120020004;
// a wrong password, with the attempts left before the lock
inline constexpr int64_t kWrongPasswordCounted = 120020005;
// "用户【%s】已被禁用,无法登录"
inline constexpr int64_t kUserDisabled = 120020006;
// "用户(%s)的角色(%s)被禁用,无法登录"
inline constexpr int64_t kRoleDisabled = 120020007;
// "无效的第三方应用密码"
inline constexpr int64_t kBadAppPassword = 120020008;
// "未携带含sessionCaptchaId的cookie进行请求"
inline constexpr int64_t kNoCaptchaCookie = 120020009;
// "验证码错误"
inline constexpr int64_t kWrongCaptcha = 120020011;
// "验证码不存在或不是字符串类型"
inline constexpr int64_t kNoCaptcha = 120020012;
// "用户(%s)超过同时的最大登录人数,当前为(%d),最大限制为(%d)"
inline constexpr int64_t kTooManySessions = 120020013;
// reading the project's stored token failed
inline constexpr int64_t kAuthTokenUnread = 120020014;
// the project's stored token cannot be parsed
inline constexpr int64_t kAuthTokenUnparsed = 120020015;
// "用户%s名称不正确"
inline constexpr int64_t kShareUserNameWrong = 120020017;
// "用户无添加菜单权限"
inline constexpr int64_t kNoMenuAddRight = 120020018;
// "用户无删除菜单权限"
inline constexpr int64_t kNoMenuDeleteRight = 120020019;
// "用户无修改菜单权限"
inline constexpr int64_t kNoMenuEditRight = 120020020;
// "用户没修改权限,本次修改内容为空"
inline constexpr int64_t kNothingToChange = 120020022;
// "密码错误，请重新输入"
inline constexpr int64_t kWrongPassword = 120020024;
// "用户【%s】已处于休眠状态，无法登录"
inline constexpr int64_t kUserDormant = 120020025;
// "用户【%s】已被注销，无法登录"
inline constexpr int64_t kUserDeactivated = 120020026;
// "当前项目不可免密登录" (401)
inline constexpr int64_t kNoPasswordlessLogin = 120020027;
// "用户【%s】为正在审核的新添加用户，无法登录"
inline constexpr int64_t kUserAwaitingApproval = 120020028;
// "登录平台失败！密码与历史密码重复，存在密码被恶意篡改的风险！"
inline constexpr int64_t kPasswordReused = 120020029;
// "用户不存在，请重新输入"
inline constexpr int64_t kNoSuchUser = 120020030;
// "无权限访问前台"
inline constexpr int64_t kFrontDenied = 120220032;
// "无权限访问中台"
inline constexpr int64_t kConsoleDenied = 120220033;

}  // namespace login::codes
