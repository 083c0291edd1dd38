// A default logger for fuzz targets whose parsers log what they refuse: every record is
// still formatted as a JSON line (the formatting reads the outside text too), then dropped.
#pragma once

#include <memory>
#include <string_view>

#include "lib/log/logger.h"
#include "lib/log/writer.h"

namespace fuzz {

inline void QuietLog() {
  struct Drop : logger::Writer {
    void Write(std::string_view) override {}
  };
  logger::SetDefault(logger::NewLogger(std::make_shared<Drop>(), logger::Form::kJson, {}, 5));
}

}  // namespace fuzz
