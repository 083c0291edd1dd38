// The business codes of core/media_library: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace media_library::codes {

// an upload into the library failed (the cause's text)
inline constexpr int64_t kUploadFailed = 120100001;
// "目录名为空"
inline constexpr int64_t kBlankFolderName = 120100004;
// a broken archive stream
inline constexpr int64_t kBrokenArchive = 120100005;
// "文件格式错误,非svg、.tar.gz、.zi格式"
inline constexpr int64_t kUnknownArchiveKind = 120100006;
// "文件不存在"
inline constexpr int64_t kNoFile = 120100007;
// "解压到当前目录失败:已存在同名文件夹"
inline constexpr int64_t kUnpackTargetExists = 120100008;
// "不支持修改内置资源"
inline constexpr int64_t kBuiltInReadOnly = 120100009;
// "根目录中不能新建名为内置资源的文件夹"
inline constexpr int64_t kBuiltInNameReserved = 120100010;
// reading the folder's entry failed
inline constexpr int64_t kFolderUnread = 120100011;
// "已存在相同名称的文件或目录"
inline constexpr int64_t kNameExists = 120100012;
// "不支持整体复制内置资源"
inline constexpr int64_t kBuiltInCopy = 120100015;
// a path without its project
inline constexpr int64_t kEmptyProject = 120100017;
// the library's storage is not configured
inline constexpr int64_t kNoStorage = 120100018;
// listing a folder failed
inline constexpr int64_t kListingFailed = 120100019;
// "未找到此目录"
inline constexpr int64_t kNoFolder = 120100021;
// "路径非文件夹"
inline constexpr int64_t kNotFolder = 120100022;
// "不支持修改用户默认文件夹"
inline constexpr int64_t kDefaultFolder = 120100023;
// "禁止彻底删除项目全部文件,请检查删除路径"
inline constexpr int64_t kWholeProjectDelete = 120100024;
// "解析切片错误"
inline constexpr int64_t kBadChunk = 120100028;
// "写入切片数据错误"
inline constexpr int64_t kChunkWriteFailed = 120100030;
// a path that leaves the library
inline constexpr int64_t kRefusedPath = 120100040;

}  // namespace media_library::codes
