// A best-effort step: what it throws is logged and passed over, so the caller goes on.
//
//   logger::GoOn(logger::Level::kError, "获取登录页详情失败:%s", [&] { ReadLoginPage(c); });
#pragma once

#include <exception>
#include <string_view>

#include "lib/format/sprintf.h"
#include "lib/log/logger.h"

namespace logger {

// Runs `step`; a std::exception it throws is written at `level` through `pattern` (one
// "%s" for the exception's text). Answers whether the step ran through.
template <class F>
bool GoOn(Level level, std::string_view pattern, F&& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    const Logger log = Default();
    if (log.Enabled(level)) log.Write(level, format::Sprintf(pattern, e.what()));
    return false;
  }
}

}  // namespace logger
