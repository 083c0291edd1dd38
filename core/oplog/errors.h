// The business codes of core/oplog: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace oplog::codes {

// reading the confirming users failed
inline constexpr int64_t kConfirmUsersUnread = 120050017;
// reading the flows an entry names failed
inline constexpr int64_t kFlowsUnread = 120050019;

}  // namespace oplog::codes
