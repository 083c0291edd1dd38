// The business codes of core/user: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace user::codes {

// "传入参数中password字段为空"
inline constexpr int64_t kBlankPassword = 120190005;
// "查询钉钉用户失败"
inline constexpr int64_t kDingTalkUserUnread = 120190008;
// "角色id为空"
inline constexpr int64_t kBlankRoleID = 120190009;
// "部门id为空"
inline constexpr int64_t kBlankDeptID = 120190010;
// "部门类型表(%s)id为空"
inline constexpr int64_t kBlankDeptModelID = 120190011;
// "包含用户数据"
inline constexpr int64_t kHoldsUsers = 120190012;
// "不允许修改默认第三方应用"
inline constexpr int64_t kDefaultAppChange = 120190013;
// "两次输入的新密码不一致"
inline constexpr int64_t kPasswordsDiffer = 120190014;
// "新密码与旧密码重复,请重新设定"
inline constexpr int64_t kPasswordUnchanged = 120190015;
// "不允许删除默认第三方应用"
inline constexpr int64_t kDefaultAppDelete = 120190016;
// "不允许删除超级管理员"
inline constexpr int64_t kRootDelete = 120190017;
// "查询企业微信用户失败"
inline constexpr int64_t kWeChatWorkUserUnread = 120190020;
// "提交审核成功，请耐心等待审核结果"
inline constexpr int64_t kAwaitingReview = 120190021;
// "该用户删除正在审核中"
inline constexpr int64_t kDeleteUnderReview = 120190022;
// "提交审核成功，审核通过后，修改内容将会生效"
inline constexpr int64_t kChangeUnderReview = 120190023;

}  // namespace user::codes
