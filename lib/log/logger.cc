/*
 * Builds loggers, keeps the process's default one and turns each call into one formatted line for
 * a writer. A Logger joins a shared State (writer, form, syslog settings, level) with its own
 * fields. Deriving a logger copies the fields and shares the State, so a level set through one
 * holds for all that share it. SetDefault swaps the State in an atomic slot; loggers made earlier
 * keep the one they had.
 */
#include "lib/log/logger.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "lib/log/context_fields.h"
#include "lib/log/record.h"
#include "lib/log/rotating_file.h"
#include "lib/log/state.h"
#include "lib/log/writer.h"

namespace logger {
namespace {

// One writer per standard stream, so every logger writing there shares its lock.
const std::shared_ptr<Writer>& StandardError() {
  static const std::shared_ptr<Writer> w = NewStreamWriter(stderr);
  return w;
}
const std::shared_ptr<Writer>& StandardOutput() {
  static const std::shared_ptr<Writer> w = NewStreamWriter(stdout);
  return w;
}

// Created on first use, so logging works before InitLogger has run: plain lines on standard error.
std::atomic<std::shared_ptr<Logger::State>>& Slot() {
  static std::atomic<std::shared_ptr<Logger::State>> slot{
      std::make_shared<Logger::State>(StandardError(), Form::kPlain, settings::Syslog{}, Level::kInfo)};
  return slot;
}

// Replacing in place keeps the field's position: setting a again in a, b leaves the order a, b.
void Put(Fields& fields, std::string key, boost::json::value value) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& p) { return p.first == key; });
  if (it != fields.end()) {
    it->second = std::move(value);
  } else {
    fields.emplace_back(std::move(key), std::move(value));
  }
}

std::string PlainLine(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line = PlainDateTime(Clock::now());
  line += ' ';
  line.append(message);
  line += '\n';
  return line;
}

void WriteOrReport(Writer& writer, const std::string& line) {
  try {
    writer.Write(line);
  } catch (const std::exception& e) {
    // A logging call never fails its caller; the loss is told on standard error.
    std::fputs(PlainLine(std::string("日志写入失败: ") + e.what()).c_str(), stderr);
  }
}

// Zero or less means 100 MB, which is 104857600 bytes. The cap comes before the shift, so a huge
// setting cannot overflow.
int64_t MegabytesToBytes(int64_t mb) {
  if (mb <= 0) mb = 100;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() >> 20;
  return std::min(mb, kMax) << 20;
}

}  // namespace

std::shared_ptr<Logger::State> DefaultState() { return Slot().load(); }

Logger::Logger(std::shared_ptr<State> state, Fields fields) : state_(std::move(state)), fields_(std::move(fields)) {}

Logger Logger::WithContext(const ctx::Context& c) const { return WithField(ContextFields(c, state_->syslog)); }

Logger Logger::WithField(Fields pairs) const {
  Fields f = fields_;
  for (auto& p : pairs) Put(f, std::move(p.first), std::move(p.second));
  return Logger(state_, std::move(f));
}

Logger Logger::WithField(std::string key, boost::json::value value) const {
  Fields f = fields_;
  Put(f, std::move(key), std::move(value));
  return Logger(state_, std::move(f));
}

Logger Logger::NewData(boost::json::value value) const { return WithField("data", std::move(value)); }

void Logger::SetLevel(uint32_t log_level) const { state_->level.store(static_cast<int>(LevelOf(log_level))); }
bool Logger::IsLevelEnabled(uint32_t log_level) const { return Enabled(LevelOf(log_level)); }
bool Logger::Enabled(Level level) const { return static_cast<int>(level) >= state_->level.load(); }

void Logger::Write(Level level, std::string_view message) const {
  if (!Enabled(level)) return;
  // The record only points at the message and the fields, so it must be formatted before this call
  // returns.
  Record r{Clock::now(), level, message, &fields_};
  WriteOrReport(*state_->writer, FormatRecord(state_->form, r));
}

std::string Logger::JoinValues(std::initializer_list<format::Arg> values) {
  std::string out;
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ' ';
    first = false;
    out += format::Vsprintf("%v", &v, 1);
  }
  return out;
}

void Logger::Fatal(std::string_view message) const {
  Write(Level::kError, message);
  // std::exit runs static destructors and atexit handlers, but not the destructors of locals in
  // the calling functions.
  std::exit(1);
}

Logger NewLogger(std::shared_ptr<Writer> writer, Form form, settings::Syslog syslog, uint32_t log_level) {
  return Logger(std::make_shared<Logger::State>(std::move(writer), form, std::move(syslog), LevelOf(log_level)));
}

// Only the State is kept: fields added to the given logger do not become part of the default.
void SetDefault(const Logger& logger) { Slot().store(logger.state_); }

Logger Default() { return Logger(DefaultState()); }

// Output "file" without a path goes to standard output, as does any name not known here. A
// negative max_age is passed on as 0.
void InitLogger(const settings::Log& config) {
  std::shared_ptr<Writer> writer;
  if (config.output == "file" && !config.output_file.empty()) {
    writer = NewRotatingFile({.path = config.output_file,
                              .max_bytes = MegabytesToBytes(config.rotation_size),
                              .max_count = config.rotation_count,
                              .max_age_days = std::max<int64_t>(config.max_age, 0)});
  } else if (config.output == "stderr") {
    writer = StandardError();
  } else {
    writer = StandardOutput();
  }
  Form form = config.format == "json" ? Form::kJson : Form::kText;
  SetDefault(NewLogger(std::move(writer), form, config.syslog, config.level));
}

Logger WithContext(const ctx::Context& c) { return Default().WithContext(c); }
bool IsLevelEnabled(uint32_t log_level) { return Default().IsLevelEnabled(log_level); }

// In plain form the line goes straight to the writer, with no level check. In the other forms it
// becomes an info record, which a higher level setting drops.
void StdPrint(std::string_view message) {
  auto state = DefaultState();
  if (state->form == Form::kPlain) {
    WriteOrReport(*state->writer, PlainLine(message));
    return;
  }
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  Logger(state).Write(Level::kInfo, message);
}

// Goes to standard error whatever writer the default logger has.
void StdFatal(std::string_view message) {
  WriteOrReport(*StandardError(), PlainLine(message));
  std::exit(1);
}

}  // namespace logger
