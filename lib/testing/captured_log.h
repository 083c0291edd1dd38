// Routes the default logger into memory for a scope, as JSON lines at the settings' level
// number (5, debug, unless given), so that tests can look at what was logged; the earlier
// logger comes back at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"

namespace testing_support {

class CapturedLog {
 public:
  explicit CapturedLog(uint32_t log_level = 5)
      : saved_(logger::Default()), writer_(std::make_shared<logger::MemoryWriter>()) {
    logger::SetDefault(logger::NewLogger(writer_, logger::Form::kJson, {}, log_level));
  }
  ~CapturedLog() { logger::SetDefault(saved_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> Lines() const { return writer_->Lines(); }

  // Records of the level ("DEBUG", "WARN", ...) whose line holds text.
  int Count(std::string_view level, std::string_view text) const {
    std::string tag = "\"level\":\"" + std::string(level) + "\"";
    int n = 0;
    for (const auto& line : writer_->Lines()) {
      if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  logger::Logger saved_;
  std::shared_ptr<logger::MemoryWriter> writer_;
};

}  // namespace testing_support
