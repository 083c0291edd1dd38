// The forms of a retention plan and the pure functions on them: the row of table "cron",
// the plan document the routes, the backup and the scheduler pass around, its time
// settings, a one-time request with its time range, the reading of log-type lists, the
// query of a scheduled run, the cron expression of yearly plans and the texts of the
// operation-log entries that runs write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"
#include "lib/util/time_value.h"

namespace log_retention::plan {

inline constexpr std::string_view kClean = "cycle";           // task type of a clean plan
inline constexpr std::string_view kArchive = "archiveCycle";  // task type of an archive plan
inline constexpr std::string_view kEveryType = "全部";
// The stored counts are 64-bit; a plan's cycle and kept days fit 8 bits.
inline constexpr int64_t kMaxCount = 255;

using LogTypes = std::vector<std::string>;

struct ExecTimeConfig {
  std::string month;    // "month": a yearly plan's month by name
  int time_month = 0;   // set by Validate
  std::string weekday;  // "weekday": a weekly plan's weekday by name
  int time_week = 0;    // set by Validate, 0 Sunday
  int64_t day = 0;      // "day": 1 to 28 after Validate
  std::string hms;      // "hms": the time of day

  // Bounds the day and reads the names for the cycle type. Plain errors "不支持的月份: %s",
  // "不支持的星期: %s".
  void Validate(std::string_view cycle_type);
  json::object ToJson() const;
  static ExecTimeConfig FromJson(const json::object& doc);
};

struct UserInfo {
  std::string user;
  std::string remote_addr;
};

struct CycleConfigSchema {
  std::string id;
  std::optional<bool> disabled;
  std::string name;
  std::optional<json::value> type;  // a text, a list, {"$in": list}; a LogTypes list once valid
  int64_t cycle = 0;
  std::string cycle_type;
  ExecTimeConfig time_config;
  int64_t duration = 0;
  bool clean_archive = false;
  std::string task_type;
  bool valid = false;  // memory only
  std::optional<UserInfo> user;
  // The row's "lastEdit" (creation or last update): what a plan's runs are counted from.
  std::optional<util::timex::Instant> last_edit;

  // Normalises in place; a valid document passes at once. codes::kBadCycle cycle outside 1 to 255
  // (and days kept outside 0 to 255), errors::codes::kBlankName no name, or the time settings'
  // error.
  void Validate();
  // The validated type list (every type: empty).
  LogTypes Types() const;
  // A row of "cron"; its times are left to the store.
  entity::Row ToEntity() const;
  static CycleConfigSchema FromEntity(const entity::Row& row);
  json::object ToJson() const;
  // The plan document a request carries; members of the wrong kind are 400.
  static CycleConfigSchema FromJson(const json::object& doc);

  bool IsTimeEqual(const CycleConfigSchema& other) const;
  // The filter of a scheduled run at `now`.
  db::QueryOption ToQuery(util::timex::Instant now) const;
  // "ss mm hh day month *" of a yearly plan; empty for another cycle type or a time of day
  // that does not read.
  std::string ToCronExp() const;
};

// The six fields of a yearly plan's expression; plain error "不支持的周期类型: %s" for
// another cycle type, a ParseError for a time of day that does not read.
std::string YearlyCronExp(const ExecTimeConfig& time, std::string_view cycle_type);

// Log types from any of the forms a request or row gives; empty: every type.
LogTypes GetTypes(const json::value* value);
// "全部" first, then the other texts in byte order; empty texts dropped.
void SortAndTrimEmpty(LogTypes& types);

struct OperationTime {
  std::string lt, gt, lte, gte;
  // Gte, else Gt / Lte, else Lt; the zero time when absent or unreadable (logged).
  util::timex::Time GetStartTime() const;
  util::timex::Time GetEndTime() const;
};

struct OnetimeConfig {
  std::string action_type;  // "between" or "retained"
  int64_t duration = 0;
  std::optional<json::value> type;
  OperationTime time;
  bool clean_archive = false;
  std::string task_type;

  static OnetimeConfig FromJson(const json::object& doc);
};

struct OperationLog {
  std::string type, message, diff;
};

// The entry of a scheduled run: n logs cleaned or archived, `archived` archived logs cleaned.
OperationLog GenerateArcLog(const CycleConfigSchema& plan, int64_t n, int64_t archived);
// The entry of a one-time run.
OperationLog GenerateLog(const OnetimeConfig& request, int64_t n, int64_t archived);

// A local time in the layout of filters ("2006-01-02 15:04:05").
std::string LocalText(util::timex::Instant t);

}  // namespace log_retention::plan
