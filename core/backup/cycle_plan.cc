/*
 * Checks a periodic plan, turns its interval into a job expression, names the backup of one run
 * and picks the backups a plan no longer keeps. JobExpression takes its hours from IntervalHours,
 * and both look up their failure texts through TextsOf, so one set of checks serves a create, an
 * update and the start-up. BeyondKeep knows a plan's backups by the name RunName gives them, so
 * stem, underscore and time form must stay in step between the two. No state is kept between
 * calls.
 */
#include "core/backup/cycle_plan.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/util/time_text.h"

namespace backup::cycle {

namespace {

struct Texts {
  const char* unit;
  const char* count;
  const char* file_name;  // null: not checked
};

// kStartUp leaves the switch for the last return, whose null file_name turns the stem check off.
Texts TextsOf(Path path) {
  switch (path) {
    case Path::kCreate:
      return {"创建的BackupCycle的周期的时间单位[%s]不是小时h或者天d!", "创建的BackupCycle的周期的数值[%d]不能小于等于0",
              "创建的BackupCycle的文件名字段不存在!"};
    case Path::kUpdate:
      return {"修改的BackupCycle的周期的时间单位[%s]不是小时h或者天d", "修改BackupCycle的周期的数值[%d]不能小于等于0",
              "修改的BackupCycle的文件名字段不存在或者类型不对!"};
    case Path::kStartUp:
      break;
  }
  return {"BackupCycle的周期的时间单位[%s]不是小时h或者天d！", "BackupCycle的周期的数值[%d]不能小于等于0", nullptr};
}

// "2026-12-18 06:40:00": the date and time form of RunName.
bool IsRunTime(std::string_view t) {
  constexpr std::string_view kShape = "0000-00-00 00:00:00";
  if (t.size() != kShape.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    // A '0' in the shape takes any digit; the dashes, the space and the colons must match exactly.
    if (kShape[i] == '0' ? (t[i] < '0' || t[i] > '9') : t[i] != kShape[i]) return false;
  }
  return true;
}

std::string Text(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

int64_t IntervalHours(const json::object& plan, Path path) {
  const Texts texts = TextsOf(path);
  const json::value* cycle = plan.if_contains("cycle");
  const json::value* count = cycle && cycle->is_object() ? cycle->get_object().if_contains("count") : nullptr;
  if (!count || !count->is_int64()) throw errors::New("创建的BackupCycle的周期字段不存在或者类型不对!");
  // A non-null count proves that cycle is an object. A missing or non-string unit reads as "" and
  // is refused below.
  const std::string unit = Text(cycle->get_object(), "unit");
  if (unit != "h" && unit != "d") throw errors::New(format::Sprintf(texts.unit, unit));
  const int64_t n = count->get_int64();
  // Counts that overflow in hours are not intervals either.
  if (unit == "d" && (n > INT64_MAX / 24 || n < INT64_MIN / 24)) throw errors::New(format::Sprintf(texts.count, n));
  const int64_t hours = unit == "d" ? 24 * n : n;
  // The text shows hours, not the count: -1 with "d" reports -24.
  if (hours <= 0) throw errors::New(format::Sprintf(texts.count, hours));
  return hours;
}

std::string JobExpression(const json::object& plan, Path path) {
  const int64_t hours = IntervalHours(plan, path);
  const Texts texts = TextsOf(path);
  if (texts.file_name && Text(plan, "fileName").empty()) throw errors::New(texts.file_name);
  return format::Sprintf("@every %dh", hours);
}

std::string RunName(const std::string& file_name, std::time_t at) {
  return file_name + "_" + util::timex::LocalClockText(at, "%Y-%m-%d %H:%M:%S");
}

std::vector<std::string> BeyondKeep(const std::vector<json::object>& records, const std::string& file_name,
                                    int64_t keep) {
  if (keep <= 0) return {};
  // The run's date and time sort as texts do; the id breaks ties of one second.
  const std::string stem = file_name + "_";
  std::vector<std::pair<std::string, std::string>> own;  // name, id
  for (const json::object& record : records) {
    const std::string name = Text(record, "name"), id = Text(record, "id");
    if (Text(record, "type") != "export" || id.empty()) continue;
    // A name shorter than the stem fails the compare, so substr never starts past the name's end.
    if (name.compare(0, stem.size(), stem) != 0 || !IsRunTime(std::string_view(name).substr(stem.size()))) continue;
    own.emplace_back(name, id);
  }
  std::sort(own.begin(), own.end());
  std::vector<std::string> beyond;
  // keep is capped at the list's size: of 5 backups, keep 2 gives up indexes 0 to 2 and keep 9
  // gives up none.
  for (size_t i = 0; i + static_cast<size_t>(std::min<int64_t>(keep, own.size())) < own.size(); ++i) {
    beyond.push_back(own[i].second);
  }
  return beyond;
}

}  // namespace backup::cycle
