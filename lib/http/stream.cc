#include "lib/http/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/http/context.h"
#include "lib/log/logger.h"

namespace http {

namespace {

// An open file closed with its last holder.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void StreamBody::Finish(bool complete) noexcept {
  if (done_) return;
  done_ = true;
  if (!finished_) return;
  try {
    finished_(complete);
  } catch (const std::exception& e) {
    logger::Errorf("HTTP流式应答的结束处理出错：%s", e.what());
  } catch (...) {
    logger::Errorf("HTTP流式应答的结束处理出错：%s", "unknown exception");
  }
}

void AnswerStream(Context& c, std::string_view content_type, StreamBody::Producer produce,
                  StreamBody::Finished finished, std::optional<uint64_t> length) {
  auto body = std::make_shared<StreamBody>(std::move(produce), std::move(finished), length);
  c.Data(200, content_type, std::string());
  c.response().stream = std::move(body);
  c.Abort();
}

void AnswerFile(Context& c, std::string_view content_type, const std::string& path, StreamBody::Finished finished) {
  auto file = std::make_shared<OpenFile>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string cause = file->fd < 0 ? std::strerror(errno) : "not a regular file";
    StreamBody abandoned(nullptr, std::move(finished), std::nullopt);  // runs the hook
    throw std::runtime_error("打开应答文件错误: " + cause);
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  auto produce = [file, size](StreamOut& out) {
    std::vector<char> buffer(64 * 1024);
    for (uint64_t left = size; left > 0;) {
      const ssize_t n = ::read(file->fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), left)));
      if (n < 0 && errno == EINTR) continue;
      // A file cut while it is sent ends the answer short of its length.
      if (n <= 0) throw std::runtime_error("读取应答文件错误");
      out.Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
      left -= static_cast<uint64_t>(n);
    }
  };
  AnswerStream(c, content_type, std::move(produce), std::move(finished), size);
}

}  // namespace http
