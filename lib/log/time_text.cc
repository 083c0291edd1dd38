/*
 * Turns clock times into the texts of log records and rotated file names, and reads the file name
 * stamp back. The formatters go through SplitTime, which yields calendar fields and the
 * nanoseconds within the second, and through DateAndTime, which prints the fields. Record times
 * are local; the rotation stamp is UTC in both directions, so that RotationStamp and
 * ParseRotationStamp agree to the millisecond.
 */
#include "lib/log/time_text.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace logger {
namespace {

struct Split {
  std::tm tm{};
  int64_t nanos = 0;  // within the second, always >= 0
};

Split SplitTime(Clock::time_point t, bool local) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // Division rounds towards zero, so times before 1970 are moved down to the whole second below:
  // -1.5 s gives -1 and -500000000, corrected to -2 and 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  Split s;
  std::time_t tt = static_cast<std::time_t>(secs);
  if (local) {
    localtime_r(&tt, &s.tm);
  } else {
    gmtime_r(&tt, &s.tm);
  }
  s.nanos = frac;
  return s;
}

// Year, month, day, hour, minute and second of `tm` in `layout` (six integer verbs).
std::string DateAndTime(const char* layout, const std::tm& tm) {
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, layout, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec);
  return std::string(buf, n);
}

}  // namespace

std::string Rfc3339(Clock::time_point t, int digits, bool trim) {
  Split s = SplitTime(t, true);
  std::string out = DateAndTime("%04d-%02d-%02dT%02d:%02d:%02d", s.tm);
  if (digits > 0) {
    char frac[16];
    // All nine digits are printed with leading zeros and then cut, not rounded: 5 ms with `digits`
    // 3 goes from "005000000" to "005".
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(s.nanos));
    std::string f(frac, digits > 9 ? 9 : digits);
    if (trim) {
      while (!f.empty() && f.back() == '0') f.pop_back();
    }
    if (!f.empty()) out += '.' + f;
  }
  // Seconds east of UTC. The sign is taken off before dividing, so -12600 becomes "-03:30".
  long off = s.tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    off = std::labs(off);
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
    out.append(buf, n);
  }
  return out;
}

std::string PlainDateTime(Clock::time_point t) {
  return DateAndTime("%04d/%02d/%02d %02d:%02d:%02d", SplitTime(t, true).tm);
}

// UTC does not jump with daylight saving, and the fixed-width fields make the order of the texts
// the order of the times.
std::string RotationStamp(Clock::time_point t) {
  Split s = SplitTime(t, false);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(s.nanos / 1000000));
  return DateAndTime("%04d-%02d-%02dT%02d-%02d-%02d", s.tm) + millis;
}

std::optional<Clock::time_point> ParseRotationStamp(std::string_view text) {
  // Fixed layout: digits everywhere but the separators at known places.
  static constexpr std::string_view kLayout = "0000-00-00T00-00-00.000";
  if (text.size() != kLayout.size()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // A '0' in the layout stands for any digit; any other character must match itself.
    if (kLayout[i] == '0' ? !digit : text[i] != kLayout[i]) return std::nullopt;
  }
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  // Reads the fields as UTC, the counterpart of gmtime_r; mktime would shift them by the local
  // offset.
  std::time_t secs = timegm(&tm);
  return Clock::from_time_t(secs) + std::chrono::milliseconds(num(20, 3));
}

}  // namespace logger
