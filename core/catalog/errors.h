// The business codes of core/catalog: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace catalog::codes {

// a catalog moved below itself or one of its descendants
inline constexpr int64_t kMovedBelowItself = 120010010;

}  // namespace catalog::codes
