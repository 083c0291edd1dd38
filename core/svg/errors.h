// The business codes of core/svg: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace svg::codes {

// a category folder that is not there
inline constexpr int64_t kNoCategory = 120130001;

}  // namespace svg::codes
