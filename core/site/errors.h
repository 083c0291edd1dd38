// The business codes of core/site: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace site::codes {

// reading the sites' themes failed
inline constexpr int64_t kThemesUnread = 120050022;

}  // namespace site::codes
