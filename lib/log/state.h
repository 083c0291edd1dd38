// What every copy of a Logger shares: its writer and record form, its level variable
// and its Syslog values.
#pragma once

#include <atomic>
#include <memory>

#include "lib/log/logger.h"
#include "lib/log/writer.h"

namespace logger {

struct Logger::State {
  State(std::shared_ptr<Writer> w, Form f, settings::Syslog s, Level l)
      : writer(std::move(w)), form(f), syslog(std::move(s)), level(static_cast<int>(l)) {}

  const std::shared_ptr<Writer> writer;
  const Form form;
  const settings::Syslog syslog;
  std::atomic<int> level;
};

// The state of the current default logger (an atomic load of the slot).
std::shared_ptr<Logger::State> DefaultState();

}  // namespace logger
