/*
 * Writes an upload to a file under a random name and ties the file's life to the object: the
 * constructor makes the folder if needed, creates the file and fills it, and the destructor
 * removes it.
 */
#include "lib/xlsx/staged.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "lib/crypto/random_id.h"

namespace xlsx {

Staged::Staged(const std::string& folder, std::string_view bytes) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) throw std::runtime_error("创建暂存目录失败: " + ec.message());
    std::filesystem::permissions(folder, std::filesystem::perms(0755), ec);
  }
  const std::string path = (std::filesystem::path(folder) / (crypto::NewUUID() + ".xlsx")).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(std::string("创建暂存文件失败: ") + std::strerror(errno));
  path_ = path;
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal may interrupt the write before a byte is taken; that is no failure, so try again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      // A throwing constructor runs no destructor, so the partial file is removed here.
      std::filesystem::remove(path_, ec);
      throw std::runtime_error("写入暂存文件失败: " + reason);
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

Staged::~Staged() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove(path_, ec);
}

}  // namespace xlsx
