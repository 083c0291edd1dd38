/*
 * Turns retention plans and one-time requests between JSON, table rows, queries, cron text and log
 * entries. A plan comes in through FromJson, which refuses members of the wrong kind, or through
 * FromEntity, which skips them. Validate then normalises it in place and fills the numeric month
 * and weekday, which neither JSON nor rows carry, so it has to run before a cron expression is
 * built. Log types may arrive as a text, a list or an object of lists; GetTypes reduces these to
 * one list, where empty means every type.
 */
#include "core/log_retention/plan.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/log_retention/errors.h"
#include "lib/cron/interval.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace log_retention::plan {

namespace {

using util::timex::Instant;
using util::timex::Time;
using util::timex::Zone;

// Order matters here: the index is the month number less one, and either spelling matches exactly,
// including case.
constexpr std::array<std::array<std::string_view, 2>, 12> kMonths = {{
    {"JAN", "January"}, {"FEB", "February"}, {"MAR", "March"},     {"APR", "April"},
    {"MAY", "May"},     {"JUN", "June"},     {"JUL", "July"},      {"AUG", "August"},
    {"SEP", "September"}, {"OCT", "October"}, {"NOV", "November"}, {"DEC", "December"},
}};
// Sunday comes first so that the index is the weekday number itself, 0 to 6.
constexpr std::array<std::array<std::string_view, 2>, 7> kWeekdays = {{
    {"SUN", "Sunday"}, {"MON", "Monday"}, {"TUE", "Tuesday"}, {"WED", "Wednesday"},
    {"THU", "Thursday"}, {"FRI", "Friday"}, {"SAT", "Saturday"},
}};

template <size_t N>
int NumberOf(const std::array<std::array<std::string_view, 2>, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i][0] == name || names[i][1] == name) return int(i);
  }
  return -1;
}

// Elements that are not texts are skipped silently; request input has already been checked by
// CheckTypeForm, while rows rely on this leniency.
void AddTexts(const json::array& list, LogTypes& out) {
  for (const auto& v : list) {
    if (v.is_string()) out.emplace_back(v.get_string());
  }
}

bool HasEveryType(const LogTypes& types) {
  return std::find(types.begin(), types.end(), kEveryType) != types.end();
}

// "[a b]", as the entries print their target types.
std::string TypesText(LogTypes types) {
  // The list is taken by value so that the name for every type can be added without touching the
  // caller's list.
  if (types.empty()) types.emplace_back(kEveryType);
  std::string out = "[";
  for (size_t i = 0; i < types.size(); ++i) out += (i ? " " : "") + types[i];
  return out + "]";
}

json::value TypesValue(const LogTypes& types) {
  json::array list;
  for (const auto& t : types) list.emplace_back(t);
  return list;
}

// Absent, null and empty text all come back as empty, so callers cannot tell them apart.
std::string TextMember(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) throw errors::New400Response(codes::kBadPlan, "%s 应为文本", std::string(key));
  return std::string(v->get_string());
}

// Absent or null reads as 0. A double passes when it has no fraction: 7.0 gives 7, while 7.5 is
// refused, as is an unsigned value above INT64_MAX.
int64_t IntMember(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (!v || v->is_null()) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= uint64_t(INT64_MAX)) return int64_t(v->get_uint64());
  if (v->is_double() && v->get_double() == double(int64_t(v->get_double()))) return int64_t(v->get_double());
  throw errors::New400Response(codes::kBadPlan, "%s 应为整数", std::string(key));
}

// Keeps "not given" apart from false, which the plan's disabled member needs; clean_archive
// collapses the two with value_or.
std::optional<bool> BoolMember(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_bool()) throw errors::New400Response(codes::kBadPlan, "%s 应为布尔值", std::string(key));
  return v->get_bool();
}

// A type list of texts only: any other element is refused, as is a type of another kind.
void CheckTypeForm(const json::value& type) {
  const auto check_list = [](const json::array& list) {
    for (const auto& v : list) {
      if (!v.is_string()) throw errors::New400Response(codes::kBadPlan, "日志类型应为文本: %s", json::Marshal(v));
    }
  };
  if (type.is_null() || type.is_string()) return;
  if (type.is_array()) return check_list(type.get_array());
  if (type.is_object()) {
    // The keys are not checked, only that each holds a list: {"$in": ["a"]} passes and {"$in":
    // "a"} is refused.
    for (const auto& [k, v] : type.get_object()) {
      if (!v.is_array()) throw errors::New400Response(codes::kBadPlan, "日志类型条件应为列表: %s", std::string(k));
      check_list(v.get_array());
    }
    return;
  }
  throw errors::New400Response(codes::kBadPlan, "日志类型应为文本或列表");
}

}  // namespace

std::string LocalText(Instant t) {
  return util::timex::Format(Time(t, Zone::Local()), util::timex::Layout(util::timex::kDateTimeLayout));
}

// Gathers the texts of whichever form is given; for an object, the lists under all its keys are
// joined. Duplicates and empty texts stay in, and SortAndTrimEmpty later drops the empty ones.
LogTypes GetTypes(const json::value* value) {
  LogTypes out;
  if (!value || value->is_null()) return out;
  if (value->is_string()) {
    if (value->get_string() != kEveryType) out.emplace_back(value->get_string());
    return out;
  }
  if (value->is_array()) {
    AddTexts(value->get_array(), out);
  } else if (value->is_object()) {
    for (const auto& [key, v] : value->get_object()) {
      if (v.is_array()) AddTexts(v.get_array(), out);
    }
  }
  // Naming every type beside others makes the others redundant, so the list becomes empty, which
  // ToQuery reads as no type filter.
  if (HasEveryType(out)) out.clear();
  return out;
}

void SortAndTrimEmpty(LogTypes& types) {
  std::stable_sort(types.begin(), types.end(), [](const std::string& a, const std::string& b) {
    // Empty texts would sort first in byte order; rank 2 sends them to the back, where the loop
    // below can pop them. For example "b", "", "a" sorts to "a", "b", "" and ends as "a", "b".
    const auto rank = [](const std::string& t) { return t == kEveryType ? 0 : t.empty() ? 2 : 1; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a < b;
  });
  while (!types.empty() && types.back().empty()) types.pop_back();
}

// Clears the settings the cycle type does not use, so they are neither stored nor sent. A cycle
// type outside the four named here passes with only its day bounded.
void ExecTimeConfig::Validate(std::string_view cycle_type) {
  // A day up to 28 exists in every month, so a monthly or yearly plan never misses a run for a
  // short month: 31 becomes 28 and 0 becomes 1. Weekly and daily plans reset it to 0 below.
  day = std::clamp<int64_t>(day, 1, 28);
  if (cycle_type == "year") {
    const int m = NumberOf(kMonths, month);
    if (m < 0) throw errors::New(format::Sprintf("不支持的月份: %s", month));
    // The table index starts at 0 and cron months at 1: "FEB" has index 1 and gives 2.
    time_month = m + 1;
    weekday.clear();
  } else if (cycle_type == "week") {
    const int w = NumberOf(kWeekdays, weekday);
    if (w < 0) throw errors::New(format::Sprintf("不支持的星期: %s", weekday));
    time_week = w;
    month.clear();
    day = 0;
  } else if (cycle_type == "day") {
    day = 0;
    month.clear();
    weekday.clear();
  } else if (cycle_type == "month") {
    month.clear();
    weekday.clear();
  }
}

// Leaves out unset members, with day 0 counting as unset. The numeric month and weekday are not
// written, so a config read back needs Validate to get them again.
json::object ExecTimeConfig::ToJson() const {
  json::object doc;
  if (!month.empty()) doc["month"] = month;
  if (!weekday.empty()) doc["weekday"] = weekday;
  if (day != 0) doc["day"] = day;
  doc["hms"] = hms;
  return doc;
}

ExecTimeConfig ExecTimeConfig::FromJson(const json::object& doc) {
  ExecTimeConfig t;
  t.month = TextMember(doc, "month");
  t.weekday = TextMember(doc, "weekday");
  t.day = IntMember(doc, "day");
  t.hms = TextMember(doc, "hms");
  return t;
}

void CycleConfigSchema::Validate() {
  // Fields changed after a successful Validate are not checked again unless valid is reset.
  if (valid) return;
  LogTypes types = GetTypes(type ? &*type : nullptr);
  SortAndTrimEmpty(types);
  // Stored back as a plain list whatever form came in; an absent type becomes an empty list.
  type = TypesValue(types);
  if (cycle <= 0) throw errors::New400Response(codes::kBadCycle, "cycle must be greater than 0");
  if (cycle > kMaxCount) throw errors::New400Response(codes::kBadCycle, "cycle must be at most %d", kMaxCount);
  if (duration < 0 || duration > kMaxCount) {
    throw errors::New400Response(codes::kBadCycle, "duration must be between 0 and %d", kMaxCount);
  }
  if (name.empty()) throw errors::New400Response(errors::codes::kBlankName, "计划名称为空");
  time_config.Validate(cycle_type);
  // Set last, so a plan that failed any check is checked in full the next time.
  valid = true;
}

// Works on a plan that has not been validated too, since it normalises a copy and leaves type as
// it is.
LogTypes CycleConfigSchema::Types() const {
  LogTypes types = GetTypes(type ? &*type : nullptr);
  SortAndTrimEmpty(types);
  return types;
}

entity::Row CycleConfigSchema::ToEntity() const {
  json::object doc;
  if (!id.empty()) doc["id"] = id;
  if (!name.empty()) doc["name"] = name;
  if (!task_type.empty()) doc["task_type"] = task_type;
  if (!cycle_type.empty()) doc["cycle_type"] = cycle_type;
  // A row needs a definite value, so a plan that never said whether it is disabled is stored as
  // enabled.
  doc["disabled"] = disabled.value_or(false);
  doc["cycle"] = cycle;
  doc["duration"] = duration;
  doc["clean_archive"] = clean_archive;
  // The row's member is "types" and holds a flat list, while the request form uses "type";
  // FromEntity turns it back.
  if (type) doc["types"] = TypesValue(GetTypes(&*type));
  doc["time_config"] = time_config.ToJson();
  if (user) doc["user"] = json::object{{"user", user->user}, {"remoteAddr", user->remote_addr}};
  entity::Row row = entity::CycleConfig().ToEntity(doc);
  if (last_edit) row.Set("lastEdit", Time(*last_edit, Zone::Local()));
  return row;
}

// Members of an unexpected kind keep their defaults instead of failing the row. The result is not
// marked valid, so Validate still has work to do.
CycleConfigSchema CycleConfigSchema::FromEntity(const entity::Row& row) {
  const json::object doc = entity::CycleConfig().FromEntity(row);
  CycleConfigSchema p;
  p.id = json::TextAt(doc, "id");
  p.name = json::TextAt(doc, "name");
  if (const json::value* v = doc.if_contains("disabled"); v && v->is_bool()) p.disabled = v->get_bool();
  p.task_type = json::TextAt(doc, "task_type");
  p.cycle_type = json::TextAt(doc, "cycle_type");
  if (const json::value* v = doc.if_contains("cycle"); v && v->is_int64()) p.cycle = v->get_int64();
  if (const json::value* v = doc.if_contains("duration"); v && v->is_int64()) p.duration = v->get_int64();
  if (const json::value* v = doc.if_contains("clean_archive"); v && v->is_bool()) p.clean_archive = v->get_bool();
  if (const json::array* types = json::ArrayAt(doc, "types")) {
    LogTypes list;
    AddTexts(*types, list);
    // One type becomes a bare text, several become {"$in": list}, and none leaves type unset.
    // GetTypes reads all three.
    if (list.size() == 1) p.type = json::value(list.front());
    else if (list.size() > 1) p.type = json::object{{"$in", TypesValue(list)}};
  }
  if (const json::object* t = json::ObjectAt(doc, "time_config")) {
    try {
      p.time_config = ExecTimeConfig::FromJson(*t);
    } catch (const std::exception& e) {
      // A bad time config is logged and the plan still loads, with its time settings at their
      // defaults.
      logger::Errorf("时间配置转换错误: %s", e.what());
    }
  }
  if (const json::object* u = json::ObjectAt(doc, "user")) {
    p.user = UserInfo{json::TextAt(*u, "user"), json::TextAt(*u, "remoteAddr")};
  }
  if (const entity::Value& edited = row.Get("lastEdit"); std::holds_alternative<Time>(edited)) {
    const Time& t = std::get<Time>(edited);
    // A zero time leaves last_edit unset, so callers can tell that the row has no usable edit
    // time.
    if (!t.IsZero()) p.last_edit = t.instant();
  }
  return p;
}

json::object CycleConfigSchema::ToJson() const {
  json::object doc;
  doc["id"] = id;
  // Null stands for "not given", which BoolMember reads back as nullopt.
  doc["disabled"] = disabled ? json::value(*disabled) : json::value(nullptr);
  doc["name"] = name;
  if (type) doc["type"] = *type;
  doc["cycle"] = cycle;
  doc["cycle_type"] = cycle_type;
  doc["time_config"] = time_config.ToJson();
  if (duration != 0) doc["duration"] = duration;
  doc["clean_archive"] = clean_archive;
  doc["task_type"] = task_type;
  if (user) doc["user"] = json::object{{"user", user->user}, {"remoteAddr", user->remote_addr}};
  return doc;
}

// user and last_edit are not taken from the document, so a request cannot set them here.
CycleConfigSchema CycleConfigSchema::FromJson(const json::object& doc) {
  CycleConfigSchema p;
  p.id = TextMember(doc, "id");
  p.disabled = BoolMember(doc, "disabled");
  p.name = TextMember(doc, "name");
  if (const json::value* t = doc.if_contains("type"); t && !t->is_null()) {
    CheckTypeForm(*t);
    p.type = *t;
  }
  p.cycle = IntMember(doc, "cycle");
  p.cycle_type = TextMember(doc, "cycle_type");
  if (const json::value* t = doc.if_contains("time_config"); t && !t->is_null()) {
    if (!t->is_object()) throw errors::New400Response(codes::kBadPlan, "time_config 应为对象");
    p.time_config = ExecTimeConfig::FromJson(t->get_object());
  }
  p.duration = IntMember(doc, "duration");
  p.clean_archive = BoolMember(doc, "clean_archive").value_or(false);
  p.task_type = TextMember(doc, "task_type");
  return p;
}

// Compares just the settings that decide when the cycle type runs; a daily plan, for instance,
// ignores differences in day or weekday. An unknown cycle type is never equal, even to itself.
bool CycleConfigSchema::IsTimeEqual(const CycleConfigSchema& other) const {
  if (cycle != other.cycle || cycle_type != other.cycle_type || time_config.hms != other.time_config.hms) return false;
  if (cycle_type == "day") return true;
  if (cycle_type == "week") return time_config.weekday == other.time_config.weekday;
  if (cycle_type == "month") return time_config.day == other.time_config.day;
  if (cycle_type == "year") return time_config.day == other.time_config.day && time_config.month == other.time_config.month;
  return false;
}

db::QueryOption CycleConfigSchema::ToQuery(Instant now) const {
  db::QueryOption q;
  if (const LogTypes types = Types(); !types.empty()) q.filter["type"] = json::object{{"$in", TypesValue(types)}};
  // Only clean plans with kept days get a time bound: duration 7 selects logs at least 168 hours
  // old. With duration 0, or for an archive plan, the query has no time filter.
  if (task_type == kClean && duration > 0) {
    q.filter["time"] = json::object{{"$lte", LocalText(now - std::chrono::hours(24 * duration))}};
  }
  q.limit = 100;
  q.skip = 0;
  q.with_count = true;
  return q;
}

std::string YearlyCronExp(const ExecTimeConfig& time, std::string_view cycle_type) {
  if (cycle_type != "year") throw errors::New(format::Sprintf("不支持的周期类型: %s", cycle_type));
  const cron::TimeOfDay at = cron::ParseTimeOfDay(time.hms);
  // Relies on time_month from Validate. Time 03:05:09 on day 28 of month 2 gives "09 05 03 28 2
  // *".
  return format::Sprintf("%02d %02d %02d %d %d *", at.second, at.minute, at.hour, time.day, time.time_month);
}

std::string CycleConfigSchema::ToCronExp() const {
  try {
    return YearlyCronExp(time_config, cycle_type);
  } catch (const std::exception&) {
    // Both failures, another cycle type and an unreadable time of day, become an empty text, so
    // callers test for empty instead of catching.
    return {};
  }
}

namespace {

// The first text wins whenever it is not empty; if it does not parse, the second is not tried.
// Texts are read in the local zone, matching what LocalText writes.
Time RangeTime(const std::string& first, const std::string& second) {
  const std::string& text = first.empty() ? second : first;
  if (text.empty()) return Time();
  util::timex::ParseFailure failure;
  std::optional<Time> t =
      util::timex::TryParse(util::timex::Layout(util::timex::kDateTimeLayout), text, Zone::Local(), &failure);
  if (!t) {
    logger::Errorf("[%s] 转换为时间格式错误: %s", text, failure.message);
    return Time();
  }
  return *t;
}

}  // namespace

Time OperationTime::GetStartTime() const { return RangeTime(gte, gt); }
Time OperationTime::GetEndTime() const { return RangeTime(lte, lt); }

OnetimeConfig OnetimeConfig::FromJson(const json::object& doc) {
  OnetimeConfig r;
  r.action_type = TextMember(doc, "actionType");
  r.duration = IntMember(doc, "duration");
  if (const json::value* t = doc.if_contains("type"); t && !t->is_null()) {
    CheckTypeForm(*t);
    r.type = *t;
  }
  if (const json::value* t = doc.if_contains("time"); t && !t->is_null()) {
    if (!t->is_object()) throw errors::New400Response(codes::kBadRun, "time 应为对象");
    const json::object& range = t->get_object();
    // Filled by position, so this order has to follow the declaration of OperationTime: lt, gt,
    // lte, gte.
    r.time = {TextMember(range, "$lt"), TextMember(range, "$gt"), TextMember(range, "$lte"), TextMember(range, "$gte")};
  }
  r.clean_archive = BoolMember(doc, "clean_archive").value_or(false);
  r.task_type = TextMember(doc, "task_type");
  return r;
}

// The archived count appears only in the text of a clean plan that also cleans the archive;
// otherwise it is ignored.
OperationLog GenerateArcLog(const CycleConfigSchema& plan, int64_t n, int64_t archived) {
  const std::string types = TypesText(plan.Types());
  if (plan.task_type == kArchive) {
    return {"定时日志归档", "定时日志归档: " + plan.name,
            format::Sprintf("定时日志归档计划%s执行,归档日志%d条,目标日志类型:%s", plan.name, n, types)};
  }
  const std::string diff =
      plan.clean_archive
          ? format::Sprintf("定时日志清除计划%s执行, 清除日志%d条, 清除归档信息%d条, 目标日志类型:%s", plan.name, n,
                            archived, types)
          : format::Sprintf("定时日志清除计划%s执行, 清除日志%d条, 目标日志类型:%s", plan.name, n, types);
  return {"定时日志清除", "定时日志清除: " + plan.name, diff};
}

// The type list is normalised here because a one-time request has no Validate step of its own; no
// types prints as "[全部]".
OperationLog GenerateLog(const OnetimeConfig& request, int64_t n, int64_t archived) {
  LogTypes list = GetTypes(request.type ? &*request.type : nullptr);
  SortAndTrimEmpty(list);
  const std::string types = TypesText(list);
  if (request.task_type == kArchive) {
    return {"一次性日志归档", "一次性日志归档",
            format::Sprintf("一次性日志归档指令下发成功, 归档日志%d条, 目标日志类型:%s", n, types)};
  }
  const std::string diff =
      request.clean_archive
          ? format::Sprintf("一次性日志清除计划执行, 清除日志%d条, 清除归档信息%d条, 目标日志类型:%s", n, archived, types)
          : format::Sprintf("一次性日志清除计划执行, 清除日志%d条, 目标日志类型:%s", n, types);
  return {"一次性日志清除", "一次性日志清除", diff};
}

}  // namespace log_retention::plan
