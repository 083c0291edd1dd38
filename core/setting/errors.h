// The business codes of core/setting: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace setting::codes {

// reading the operations service's dependency list failed
inline constexpr int64_t kDependencyFailure = 120260001;

}  // namespace setting::codes
