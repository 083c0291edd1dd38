// The business codes of core/media: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace media::codes {

// "文件名后缀未找到"
inline constexpr int64_t kNoFileSuffix = 120090001;
// "文件大于5M"
inline constexpr int64_t kFileTooLarge = 120090002;
// "文件创建失败,文件存在"
inline constexpr int64_t kFileExists = 120090003;

}  // namespace media::codes
