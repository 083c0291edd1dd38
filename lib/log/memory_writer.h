// A writer that keeps its lines in memory, for tests that look at what was logged.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/writer.h"

namespace logger {

class MemoryWriter : public Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace logger
