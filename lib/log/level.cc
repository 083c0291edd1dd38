/*
 * Maps numeric log levels to Level and Level to its printed name; 0 to 2 are errors, while 4 and
 * everything above 5 count as info.
 */
#include "lib/log/logger.h"
#include "lib/log/record.h"

namespace logger {

Level LevelOf(uint32_t log_level) {
  switch (log_level) {
    case 0:
    case 1:
    case 2: return Level::kError;
    case 3: return Level::kWarn;
    case 5: return Level::kDebug;
    default: return Level::kInfo;
  }
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

}  // namespace logger
