/*
 * Writes each line to an open stdio stream under a mutex, flushes it at once so that it does not
 * linger in the buffer, and throws when fwrite took fewer bytes than given; the stream is not
 * closed here.
 */
#include <mutex>
#include <stdexcept>

#include "lib/log/writer.h"

namespace logger {
namespace {

class StreamWriter : public Writer {
 public:
  explicit StreamWriter(std::FILE* stream) : stream_(stream) {}

  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    size_t n = std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
    if (n != line.size()) throw std::runtime_error("日志输出写入失败");
  }

 private:
  std::mutex mu_;
  std::FILE* stream_;
};

}  // namespace

std::shared_ptr<Writer> NewStreamWriter(std::FILE* stream) { return std::make_shared<StreamWriter>(stream); }

}  // namespace logger
