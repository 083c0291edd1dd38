/*
 * Compresses a file through zlib in pieces of 64 KiB, so memory use does not grow with the file.
 * Read and write errors only clear a flag, so the output is closed before it is removed.
 */
#include "lib/log/gzip_file.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "lib/format/sprintf.h"

namespace logger {

void GzipFile(const std::filesystem::path& src, const std::filesystem::path& dst) {
  std::ifstream in(src, std::ios::binary);
  if (!in) throw std::runtime_error(format::Sprintf("日志文件[%s]无法读取", src.string()));
  gzFile out = gzopen(dst.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error(format::Sprintf("压缩文件[%s]无法创建", dst.string()));

  std::vector<char> buf(1 << 16);
  bool ok = true;
  while (ok && in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0 && gzwrite(out, buf.data(), static_cast<unsigned>(n)) != n) ok = false;
  }
  if (in.bad()) ok = false;
  // Closing writes out what zlib still holds, so a full disk may show only here.
  if (gzclose(out) != Z_OK) ok = false;
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(dst, ec);
    throw std::runtime_error(format::Sprintf("日志文件[%s]压缩失败", src.string()));
  }
}

}  // namespace logger
