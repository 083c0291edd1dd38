// The business codes of core/backup: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace backup::codes {

// an export failed
inline constexpr int64_t kExportFailed = 120240001;
// an import failed
inline constexpr int64_t kImportFailed = 120240002;
// an upload failed
inline constexpr int64_t kUploadFailed = 120240004;
// a download failed
inline constexpr int64_t kDownloadFailed = 120240005;
// reading a backup failed
inline constexpr int64_t kReadFailed = 120240006;
// deleting a backup failed
inline constexpr int64_t kDeleteFailed = 120240007;
// listing backups failed
inline constexpr int64_t kQueryFailed = 120240008;
// changing a backup failed
inline constexpr int64_t kUpdateFailed = 120240009;
// creating a backup plan failed
inline constexpr int64_t kPlanCreateFailed = 120250001;
// deleting a backup plan failed
inline constexpr int64_t kPlanDeleteFailed = 120250002;
// changing a backup plan failed
inline constexpr int64_t kPlanUpdateFailed = 120250003;
// reading a backup plan failed
inline constexpr int64_t kPlanReadFailed = 120250004;
// listing backup plans failed
inline constexpr int64_t kPlanQueryFailed = 120250005;

}  // namespace backup::codes
