// One log record and the line forms it is written in.
#pragma once

#include <string>
#include <string_view>

#include "lib/log/logger.h"
#include "lib/log/time_text.h"

namespace logger {

struct Record {
  Clock::time_point time;
  Level level;
  std::string_view message;
  const Fields* fields = nullptr;
};

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level level);

// The record as a line, line break included. In the text and JSON forms line breaks
// inside the message or a value are escaped, so a record is always exactly one line
// (a value cannot forge a record of its own); the plain console form writes the
// message as it is.
std::string FormatRecord(Form form, const Record& record);

// A text-form value: as is, or in double quotes with escapes when it holds a space, a
// quote, an equals sign or a control character.
std::string QuoteTextValue(std::string_view value);

}  // namespace logger
