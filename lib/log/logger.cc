// Provisional writer: plain text lines to standard error. The full writer (text and JSON
// records, context fields, rotating file) replaces this file.
#include "lib/log/logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace logger {

struct Logger::State {
  std::atomic<int> level{static_cast<int>(Level::kInfo)};
  std::mutex mu;
  settings::Syslog syslog;
};

namespace {
const char* LevelName(Level l) {
  switch (l) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    default: return "ERROR";
  }
}
std::shared_ptr<Logger::State> DefaultState() {
  static auto s = std::make_shared<Logger::State>();
  return s;
}
}  // namespace

Level LevelOf(uint32_t v) {
  if (v <= 2) return Level::kError;
  if (v == 3) return Level::kWarn;
  if (v == 5) return Level::kDebug;
  return Level::kInfo;
}

Logger::Logger(std::shared_ptr<State> state, Fields fields) : state_(std::move(state)), fields_(std::move(fields)) {}

Logger Logger::WithContext(const ctx::Context&) const { return *this; }
Logger Logger::WithField(Fields pairs) const {
  Fields f = fields_;
  for (auto& p : pairs) f.push_back(std::move(p));
  return Logger(state_, std::move(f));
}
Logger Logger::WithField(std::string key, boost::json::value value) const {
  return WithField(Fields{{std::move(key), std::move(value)}});
}
Logger Logger::NewData(boost::json::value value) const { return WithField("data", std::move(value)); }
void Logger::SetLevel(uint32_t v) const { state_->level = static_cast<int>(LevelOf(v)); }
bool Logger::IsLevelEnabled(uint32_t v) const { return Enabled(LevelOf(v)); }
bool Logger::Enabled(Level l) const { return static_cast<int>(l) >= state_->level.load(); }

void Logger::Write(Level level, std::string_view message) const {
  std::time_t t = std::time(nullptr);
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y/%m/%d %H:%M:%S", std::localtime(&t));
  std::lock_guard lock(state_->mu);
  std::fprintf(stderr, "%s %s %.*s\n", ts, LevelName(level), static_cast<int>(message.size()), message.data());
}

std::string Logger::JoinValues(std::initializer_list<format::Arg> values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ' ';
    out += format::Vsprintf("%v", &v, 1);
  }
  return out;
}

void Logger::Fatal(std::string_view message) const {
  Write(Level::kError, message);
  std::exit(1);
}

Logger Default() { return Logger(DefaultState()); }
void InitLogger(const settings::Log& config) { Default().SetLevel(config.level); }
Logger WithContext(const ctx::Context& c) { return Default().WithContext(c); }
bool IsLevelEnabled(uint32_t v) { return Default().IsLevelEnabled(v); }

ctx::Context NewProjectContext(const ctx::Context& c, std::string v) { return c.With(kProjectKey, std::move(v)); }
ctx::Context NewTagContext(const ctx::Context& c, std::string v) { return c.With(kTagKey, std::move(v)); }
ctx::Context NewStackContext(const ctx::Context& c, std::exception_ptr e) { return c.With(kStackKey, std::move(e)); }

namespace {
std::string Text(const ctx::Context& c, const ctx::Key<std::string>& k) {
  const std::string* v = c.Get(k);
  return v ? *v : std::string();
}
}  // namespace
std::string FromServiceContext(const ctx::Context& c) { return Text(c, kServiceKey); }
std::string FromProjectContext(const ctx::Context& c) { return Text(c, kProjectKey); }
std::string FromExtraKeyContext(const ctx::Context& c) { return Text(c, kExtraKey); }
std::string FromModuleContext(const ctx::Context& c) { return Text(c, kModuleKey); }
std::string FromGroupContext(const ctx::Context& c) { return Text(c, kGroupKey); }
std::string FromTraceIDContext(const ctx::Context& c) { return Text(c, kTraceIDKey); }
std::string FromUserIDContext(const ctx::Context& c) { return Text(c, kUserIDKey); }
std::string FromTagContext(const ctx::Context& c) { return Text(c, kTagKey); }
std::exception_ptr FromStackContext(const ctx::Context& c) {
  const std::exception_ptr* e = c.Get(kStackKey);
  return e ? *e : nullptr;
}

}  // namespace logger
