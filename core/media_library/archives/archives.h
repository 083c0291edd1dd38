// Archives brought into the library: zip (lib/zip's checked reader) and gzip-tar
// (libarchive: ustar, PAX and GNU long names). Every entry name is read as UTF-8, or
// converted from GB18030, and must be a plain relative path: a name that climbs, is
// absolute, carries a drive letter, a backslash or a control character, or can be read
// neither way refuses the whole archive, as do the limits. Entries are unpacked into a
// private staging folder and moved in when the walk ends, so a refused archive leaves the
// library as it was. No link, device or FIFO is made: such tar entries become regular
// files with their stored bytes.
#pragma once

#include <string>
#include <string_view>

#include "core/media_library/face/paths.h"
#include "lib/files/dir.h"
#include "lib/zip/limits.h"

namespace media_library::archives {

enum class Kind { kNone, kTarGz, kZip };

// The kind by the name's lower-cased ending (".tar.gz", ".tgz", ".gz", ".zip").
Kind KindOf(std::string_view file_name);

// A stored entry name as UTF-8: itself when it is UTF-8, else decoded from GB18030.
// Throws std::runtime_error when it is neither.
std::string ToUtf8(std::string_view stored);
// The stored name as a clean relative path; refused (400, the refused-path code, naming
// it) when it is no plain relative path or longer than `max_bytes`.
std::string EntryPath(std::string_view stored, size_t max_bytes);
// Whether the stored name names the archive's own top ("." or "./", as `tar -C dir .`
// writes its first folder entry): the target folder itself, which makes nothing.
bool NamesTop(std::string_view stored);

// What an entry does to a file already there.
enum class Existing { kReplace, kSkip };

// Unpacks the archive into the folder `target`: with kReplace the folder is made when
// missing and files there are replaced; with kSkip the folder must not exist (120100008)
// and is made from the archive whole. Per-entry failures are collected and thrown
// together (lines of text) after the rest is moved in; a broken tar stream is 120100005.
void Unpack(Kind kind, const ::files::Source& archive, const paths::Place& target, Existing existing,
            const zipio::Limits& limits);

}  // namespace media_library::archives
