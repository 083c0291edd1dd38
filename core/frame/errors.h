// The business codes more than one domain answers with (a blank id, a read of related rows
// that failed): the number a caller sees beside the message. The numbers are the platform's
// and stay as they are; a domain's own codes are in core/<domain>/errors.h.
#pragma once

#include <cstdint>

namespace frame::codes {

// a blank id
inline constexpr int64_t kBlankID = 120010004;
// "编号[%s]已被占用"
inline constexpr int64_t kIDTaken = 120010005;
// "表ID为空"
inline constexpr int64_t kBlankModelID = 120010006;
// "表ID %s 不存在"
inline constexpr int64_t kNoSuchModel = 120010007;
// "[%s]的值[%s]已被占用": a unique property's value is held by another row
inline constexpr int64_t kUniqueValueTaken = 120010008;
// clearing the fields of a row failed (the cause's text)
inline constexpr int64_t kClearFailed = 120040001;
// a time text cannot be read
inline constexpr int64_t kBadTimeText = 120050006;
// a package breaks a rule; nothing was written
inline constexpr int64_t kPackageRefused = 120050008;
// reading the users a row names failed
inline constexpr int64_t kUsersUnread = 120050011;
// reading the models a row names failed
inline constexpr int64_t kModelsUnread = 120050012;
// reading the catalogs a row names failed
inline constexpr int64_t kCatalogsUnread = 120050013;
// reading the sites a row names, or their dashboards, failed
inline constexpr int64_t kSitesUnread = 120050014;
// the row asked for is not there
inline constexpr int64_t kNoRow = 120050015;
// reading the dashboards a row names failed
inline constexpr int64_t kDashboardsUnread = 120050016;
// reading the warnings a row names failed
inline constexpr int64_t kWarningsUnread = 120050018;
// reading the role links of users failed
inline constexpr int64_t kRoleLinksUnread = 120050021;
// reading the creators of rows failed
inline constexpr int64_t kCreatorsUnread = 120050024;
// reading the last modifiers of rows failed
inline constexpr int64_t kModifiersUnread = 120050025;
// reading the users of departments failed
inline constexpr int64_t kDeptUsersUnread = 120060004;
// reading the dashboard or department links of rows failed
inline constexpr int64_t kLinksUnread = 120060005;
// reading the department links of users failed
inline constexpr int64_t kDeptLinksUnread = 120060006;
// "权限条件无法执行": the caller's login context cannot be read or applied
inline constexpr int64_t kLoginContextFailed = 120080001;
// a refusal without a code of its own
inline constexpr int64_t kUnclassified = 123456789;

}  // namespace frame::codes
