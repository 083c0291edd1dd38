/*
 * Decides which path an archive's stored name may become, and which archive kind a file name
 * stands for. EntryPath bounds the stored bytes, converts them through ToUtf8, turns away absolute
 * and drive-letter names and leaves the other path rules to paths::CleanRelative. Its refusals go
 * through Refuse, which reports the name as stored.
 */
#include <iconv.h>

#include <cctype>
#include <stdexcept>

#include "core/media_library/archives/archives.h"
#include "core/media_library/errors.h"
#include "lib/errors/response_error.h"

namespace media_library::archives {

namespace {

bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xE4 >> 4 is 14, so three bytes. A stray
    // continuation byte such as 0x80 fits no case and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // 0xC0 and 0xC1 could only start an overlong form of an ASCII character.
    if (n == 2 && c < 0xc2) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    if (n == 3) {
      const unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // After 0xE0 a low second byte is an overlong form; after 0xED a high one is a UTF-16
      // surrogate.
      if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0)) return false;
    }
    if (n == 4) {
      const unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // Keeps out overlong forms after 0xF0 and values above U+10FFFF.
      if (c > 0xf4 || (c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90)) return false;
    }
    i += n;
  }
  return true;
}

[[noreturn]] void Refuse(std::string_view stored) {
  boost::json::object data;
  data["path"] = stored;
  throw errors::New400ErrResponse(codes::kRefusedPath, std::move(data), "压缩包中的路径不合法: %s", std::string(stored));
}

}  // namespace

std::string ToUtf8(std::string_view stored) {
  if (IsUtf8(stored)) return std::string(stored);
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("GB18030 转换不可用");
  // A character takes at most four bytes in UTF-8 and at least one in GB18030, so four output
  // bytes per input byte are enough.
  std::string in(stored), out(stored.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  size_t left = in.size(), room = out.size();
  const size_t done = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1) || left != 0) throw std::runtime_error("文件名既非UTF-8也非GB18030");
  out.resize(out.size() - room);
  return out;
}

std::string EntryPath(std::string_view stored, size_t max_bytes) {
  if (stored.size() > max_bytes) Refuse(stored);
  std::string name;
  try {
    name = ToUtf8(stored);
  } catch (const std::exception&) {
    Refuse(stored);
  }
  if (name.empty() || name.front() == '/') Refuse(stored);
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') Refuse(stored);
  try {
    std::string clean = paths::CleanRelative(name);
    if (clean.empty()) Refuse(stored);
    return clean;
  } catch (const errors::ResponseError&) {
    Refuse(stored);
  }
}

bool NamesTop(std::string_view stored) {
  if (stored.empty()) return false;
  for (char ch : stored) {
    if (ch != '.' && ch != '/') return false;
  }
  // "." and "././" pass, "../" does not.
  return stored.find("..") == std::string_view::npos;
}

Kind KindOf(std::string_view file_name) {
  std::string lower(file_name);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // A bare ".gz" counts as gzip-tar too; whether it holds a tar shows only when it is read.
  if (lower.ends_with(".tar.gz") || lower.ends_with(".tgz") || lower.ends_with(".gz")) return Kind::kTarGz;
  if (lower.ends_with(".zip")) return Kind::kZip;
  return Kind::kNone;
}

}  // namespace media_library::archives
