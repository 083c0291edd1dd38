// The process-wide structured logger: records with a level, a message and named fields,
// written as text or JSON lines to standard output, standard error or a rotating file.
//
// Messages use the printf verbs of lib/format ("服务启动，运行模式：%s"). Request code logs
// through WithContext(ctx) so that the request's trace, user, tag, project and the
// other context fields ride along.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/format/sprintf.h"
#include "lib/log/settings.h"

namespace logger {

enum class Level { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

// The settings' level number as a record level: 0-2 error, 3 warn, 4 info, 5 debug,
// anything else info.
Level LevelOf(uint32_t log_level);

// Context keys. Project, tag and stack have setters below; the code that owns the others
// stores plain values under these keys.
inline const ctx::Key<std::string> kTraceIDKey{"trace_id"};
inline const ctx::Key<std::string> kUserIDKey{"user_id"};
inline const ctx::Key<std::string> kTagKey{"tag"};
inline const ctx::Key<std::exception_ptr> kStackKey{"stack"};
inline const ctx::Key<std::string> kServiceKey{"service"};
inline const ctx::Key<std::string> kModuleKey{"module"};
inline const ctx::Key<std::string> kProjectKey{"project"};
inline const ctx::Key<std::string> kExtraKey{"key"};
inline const ctx::Key<std::string> kGroupKey{"group"};

// The active tracing span, stored by the tracing module: 32 and 16 lowercase hex digits.
struct SpanIDs {
  std::string trace_id;
  std::string span_id;
};
inline const ctx::Key<SpanIDs> kSpanKey{"span"};

ctx::Context NewProjectContext(const ctx::Context& c, std::string project_id);
ctx::Context NewTagContext(const ctx::Context& c, std::string tag);
ctx::Context NewStackContext(const ctx::Context& c, std::exception_ptr error);

std::string FromServiceContext(const ctx::Context& c);  // else Syslog ServiceName
std::string FromProjectContext(const ctx::Context& c);  // else Syslog ProjectId
std::string FromExtraKeyContext(const ctx::Context& c);
std::string FromModuleContext(const ctx::Context& c);
std::string FromGroupContext(const ctx::Context& c);
std::string FromTraceIDContext(const ctx::Context& c);
std::string FromUserIDContext(const ctx::Context& c);
std::string FromTagContext(const ctx::Context& c);
std::exception_ptr FromStackContext(const ctx::Context& c);

using Fields = std::vector<std::pair<std::string, boost::json::value>>;

// The line form of records: kPlain is the initial console form ("date time LEVEL msg"),
// kText the key=value form, kJson one JSON object per line.
enum class Form { kPlain, kText, kJson };

class Writer;  // lib/log/writer.h

class Logger {
 public:
  struct State;  // writer, level and Syslog values, shared by every copy

  explicit Logger(std::shared_ptr<State> state, Fields fields = {});

  template <class... A> void Debugf(std::string_view f, const A&... a) const { Logf(Level::kDebug, f, a...); }
  template <class... A> void Infof(std::string_view f, const A&... a) const { Logf(Level::kInfo, f, a...); }
  template <class... A> void Printf(std::string_view f, const A&... a) const { Logf(Level::kInfo, f, a...); }
  template <class... A> void Warnf(std::string_view f, const A&... a) const { Logf(Level::kWarn, f, a...); }
  template <class... A> void Errorf(std::string_view f, const A&... a) const { Logf(Level::kError, f, a...); }
  // Writes an error record, then ends the process with exit status 1 (no clean-up runs).
  template <class... A> [[noreturn]] void Fatalf(std::string_view f, const A&... a) const {
    Fatal(format::Sprintf(f, a...));
  }

  template <class... A> void Debugln(const A&... a) const { Logln(Level::kDebug, a...); }
  template <class... A> void Infoln(const A&... a) const { Logln(Level::kInfo, a...); }
  template <class... A> void Println(const A&... a) const { Logln(Level::kInfo, a...); }
  template <class... A> void Warnln(const A&... a) const { Logln(Level::kWarn, a...); }
  template <class... A> void Errorln(const A&... a) const { Logln(Level::kError, a...); }
  template <class... A> [[noreturn]] void Fatalln(const A&... a) const {
    Fatal(JoinValues({format::Arg(a)...}));
  }

  template <class... A> void DebugContext(const ctx::Context& c, std::string_view f, const A&... a) const {
    LogContextf(Level::kDebug, c, f, a...);
  }
  template <class... A> void InfoContext(const ctx::Context& c, std::string_view f, const A&... a) const {
    LogContextf(Level::kInfo, c, f, a...);
  }
  template <class... A> void WarnContext(const ctx::Context& c, std::string_view f, const A&... a) const {
    LogContextf(Level::kWarn, c, f, a...);
  }
  template <class... A> void ErrorContext(const ctx::Context& c, std::string_view f, const A&... a) const {
    LogContextf(Level::kError, c, f, a...);
  }

  // Copies that share the level and Syslog values and add fields to every record. A key
  // given again replaces the earlier value in its place, so a record never holds two
  // fields of one name.
  Logger WithContext(const ctx::Context& c) const;
  Logger WithField(Fields pairs) const;
  Logger WithField(std::string key, boost::json::value value) const;
  Logger NewData(boost::json::value value) const;

  void SetLevel(uint32_t log_level) const;
  bool IsLevelEnabled(uint32_t log_level) const;
  bool Enabled(Level level) const;

  // Writes one record with this logger's fields.
  void Write(Level level, std::string_view message) const;

 private:
  template <class... A> void Logf(Level level, std::string_view f, const A&... a) const {
    if (Enabled(level)) Write(level, format::Sprintf(f, a...));
  }
  // The context's fields are gathered only for a record that is written.
  template <class... A> void LogContextf(Level level, const ctx::Context& c, std::string_view f, const A&... a) const {
    if (Enabled(level)) WithContext(c).Write(level, format::Sprintf(f, a...));
  }
  template <class... A> void Logln(Level level, const A&... a) const {
    if (Enabled(level)) Write(level, JoinValues({format::Arg(a)...}));
  }
  static std::string JoinValues(std::initializer_list<format::Arg> values);
  [[noreturn]] void Fatal(std::string_view message) const;

  friend void SetDefault(const Logger& logger);

  std::shared_ptr<State> state_;
  Fields fields_;
};

// A logger of its own over `writer` (tests, tools); InitLogger builds the default one.
Logger NewLogger(std::shared_ptr<Writer> writer, Form form, settings::Syslog syslog = {}, uint32_t log_level = 4);

// Makes `logger` the default (an atomic store); loggers obtained earlier keep theirs.
void SetDefault(const Logger& logger);

// The default logger. Until InitLogger runs it writes plain text lines, date and time
// first, to standard error at information level and above.
Logger Default();

// Builds the configured logger and makes it the default.
void InitLogger(const settings::Log& config);

Logger WithContext(const ctx::Context& c);
bool IsLevelEnabled(uint32_t log_level);

template <class... A> void Debugf(std::string_view f, const A&... a) { Default().Debugf(f, a...); }
template <class... A> void Infof(std::string_view f, const A&... a) { Default().Infof(f, a...); }
template <class... A> void Warnf(std::string_view f, const A&... a) { Default().Warnf(f, a...); }
template <class... A> void Errorf(std::string_view f, const A&... a) { Default().Errorf(f, a...); }
template <class... A> [[noreturn]] void Fatalf(std::string_view f, const A&... a) { Default().Fatalf(f, a...); }
template <class... A> void Debugln(const A&... a) { Default().Debugln(a...); }
template <class... A> void Infoln(const A&... a) { Default().Infoln(a...); }
template <class... A> void Errorln(const A&... a) { Default().Errorln(a...); }
template <class... A> void Println(const A&... a) { Default().Println(a...); }

// The plain standard logger. Before InitLogger it writes "date time message" lines to
// standard error; afterwards its lines are information records of the configured writer.
void StdPrint(std::string_view message);
template <class... A> void StdPrintf(std::string_view f, const A&... a) { StdPrint(format::Sprintf(f, a...)); }

// Writes "date time message" to standard error and ends the process with exit status 1.
[[noreturn]] void StdFatal(std::string_view message);
template <class... A> [[noreturn]] void StdFatalf(std::string_view f, const A&... a) {
  StdFatal(format::Sprintf(f, a...));
}

}  // namespace logger
