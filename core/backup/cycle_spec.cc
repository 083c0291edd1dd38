/*
 * Checks a periodic plan, builds its job spec in hours and names the backup of one run. JobSpec
 * picks the texts of the asking path first, then checks the interval before the stem, so a plan
 * wrong in both reports the interval. No state is kept between calls.
 */
#include "core/backup/cycle_spec.h"

#include <cstdint>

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
  // Reached by kStartUp; the null file_name makes JobSpec skip the stem check.
  return {"BackupCycle的周期的时间单位[%s]不是小时h或者天d！", "BackupCycle的周期的数值[%d]不能小于等于0", nullptr};
}

std::string Text(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

std::string JobSpec(const json::object& plan, Path path) {
  const Texts texts = TextsOf(path);
  const json::value* cycle = plan.if_contains("cycle");
  const json::value* count = cycle && cycle->is_object() ? cycle->get_object().if_contains("count") : nullptr;
  // This text is the same for each path; a count given as the string "6" ends here too.
  if (!count || !count->is_int64()) throw errors::New("创建的BackupCycle的周期字段不存在或者类型不对!");
  const std::string unit = Text(cycle->get_object(), "unit");
  if (unit != "h" && unit != "d") throw errors::New(format::Sprintf(texts.unit, unit));
  const int64_t n = count->get_int64();
  // Counts that overflow in hours are not intervals either.
  if (unit == "d" && (n > INT64_MAX / 24 || n < INT64_MIN / 24)) throw errors::New(format::Sprintf(texts.count, n));
  const int64_t hours = unit == "d" ? 24 * n : n;
  // Checked after the conversion, so a count of -1 with "d" is reported as -24.
  if (hours <= 0) throw errors::New(format::Sprintf(texts.count, hours));
  if (texts.file_name && Text(plan, "fileName").empty()) throw errors::New(texts.file_name);
  // Days are already hours here: 2 with "d" gives "@every 48h".
  return format::Sprintf("@every %dh", hours);
}

std::string RunName(const std::string& file_name, std::time_t at) {
  return file_name + "_" + util::timex::LocalClockText(at, "%Y-%m-%d %H:%M:%S");
}

}  // namespace backup::cycle
