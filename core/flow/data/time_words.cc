// The time words of record filters of flows, resolved at the moment a record event is
// tested: fixed words ("今天"), "now" and "nowinstant" forms, "前"/"后"/"当前" forms and
// literal dates, each into local time texts or a range {"$gte", "$lt"}.
#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/flow/data/columns.h"
#include "lib/log/logger.h"
#include "lib/util/numbers.h"
#include "lib/util/periods.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace flow::logic {

namespace {

using util::timex::Time;

enum class Unit { kSecond, kMinute, kHour, kDay, kWeek, kMonth, kQuarter, kYear };

struct UnitName {
  Unit unit;
  std::string_view letter, word;
};
constexpr std::array<UnitName, 8> kUnits = {{{Unit::kSecond, "s", "秒"},
                                             {Unit::kMinute, "m", "分"},
                                             {Unit::kHour, "h", "时"},
                                             {Unit::kDay, "d", "天"},
                                             {Unit::kWeek, "w", "周"},
                                             {Unit::kMonth, "M", "月"},
                                             {Unit::kQuarter, "Q", "季度"},
                                             {Unit::kYear, "Y", "年"}}};

std::optional<Unit> UnitOfLetter(std::string_view s) {
  for (const auto& u : kUnits) {
    if (u.letter == s) return u.unit;
  }
  return std::nullopt;
}
std::optional<Unit> UnitOfWord(std::string_view s) {
  for (const auto& u : kUnits) {
    if (u.word == s) return u.unit;
  }
  return std::nullopt;
}

// A resolved text: nothing (the value stays), a time text, or a range.
using Resolved = std::optional<json::value>;

// A number of a signed form that is no whole number; logged with the text that held it.
struct BadNumber {
  std::string text;
  std::string error;
};

std::string RemoveAll(std::string s, std::string_view what) {
  if (what.empty()) return s;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
  return s;
}

std::vector<std::string_view> SplitAtSpaces(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ' ') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

int64_t WholeNumber(const std::string& number, const std::string& held_by) {
  try {
    return util::number::ParseInt(number);
  } catch (const std::exception& e) {
    throw BadNumber{held_by, e.what()};
  }
}

class Resolver {
 public:
  explicit Resolver(const Time& now) {
    const util::timex::Civil f = now.Fields();
    t0_ = Time(now.whole_seconds(), 0, now.zone());
    fields_ = f;
    weekday_ = f.weekday == 0 ? 7 : f.weekday;
    quarter_offset_ = (f.month - 1) % 3;
  }

  Resolved Resolve(const std::string& t) const {
    if (auto fixed = FixedWord(t)) return fixed;
    if (t.empty()) return json::value("");
    const auto parts = SplitAtSpaces(t);
    const bool bracket = t.find('(') != std::string::npos;
    if (parts.size() >= 2 && !bracket && t.find("nowinstant") != std::string::npos) return Instant(parts);
    if (parts.size() >= 2 && !bracket && t.find("now") != std::string::npos) return NowRange(parts);
    if (t.starts_with("前") || t.starts_with("后")) return Relative(t);
    if (t.size() >= 6 && t.starts_with("当前")) {
      const auto u = UnitOfWord(RemoveAll(t, "当前"));
      return u ? Current(*u) : EmptyRange();
    }
    util::timex::ParseFailure ignored;
    const auto literal = util::timex::TryParse(util::timex::FormatTimeFormat(t), t, util::timex::Zone::Local(),
                                               &ignored);
    if (!literal) return std::nullopt;
    return json::value(Text(*literal));
  }

 private:
  static std::string Text(const Time& t) {
    static const util::timex::Layout layout(util::timex::kDateTimeLayout);
    return util::timex::Format(t, layout);
  }
  static json::value Range(const Time& from, const Time& to) {
    return json::object{{"$gte", Text(from)}, {"$lt", Text(to)}};
  }
  static json::value EmptyRange() { return json::object{{"$gte", ""}, {"$lt", ""}}; }

  Time Seconds(int64_t k) const { return t0_.Add(std::chrono::seconds(k)); }

  Time UnitStart(Unit u, int64_t k) const {
    namespace p = util::period;
    switch (u) {
      case Unit::kSecond: return Seconds(0);
      case Unit::kMinute: return p::GetFutureMinuteTime(t0_, k);
      case Unit::kHour: return p::GetFutureHourTime(t0_, k);
      case Unit::kDay: return p::GetFutureDayTime(t0_, k);
      case Unit::kWeek: return p::GetFutureDayTime(t0_, 7 * k + 1 - weekday_);
      case Unit::kMonth: return p::GetFutureMonthTime(t0_, k);
      case Unit::kQuarter: return p::GetFutureMonthTime(t0_, 3 * k - quarter_offset_);
      case Unit::kYear: return p::GetFutureYearTime(t0_, k);
    }
    return t0_;
  }

  // T0 moved by k units, the smaller fields kept.
  Time Shift(Unit u, int64_t k) const {
    namespace p = util::period;
    const auto& f = fields_;
    switch (u) {
      case Unit::kSecond: return Seconds(k);
      case Unit::kMinute: return p::GetFutureMinuteTimeSpecific(t0_, k, f.second);
      case Unit::kHour: return p::GetFutureHourTimeSpecific(t0_, k, f.minute, f.second);
      case Unit::kDay: return p::GetFutureDayTimeSpecific(t0_, k, f.hour, f.minute, f.second);
      case Unit::kWeek: return p::GetFutureDayTimeSpecific(t0_, 7 * k, f.hour, f.minute, f.second);
      case Unit::kMonth: return p::GetFutureMonthTimeSpecific(t0_, k, f.day, f.hour, f.minute, f.second);
      case Unit::kQuarter: return p::GetFutureMonthTimeSpecific(t0_, 3 * k, f.day, f.hour, f.minute, f.second);
      case Unit::kYear: return p::GetFutureYearTimeSpecific(t0_, k, f.month, f.day, f.hour, f.minute, f.second);
    }
    return t0_;
  }

  json::value Current(Unit u) const {
    if (u == Unit::kSecond) return Range(Seconds(0), Seconds(1));
    return Range(UnitStart(u, 0), UnitStart(u, 1));
  }

  json::value Signed(Unit u, int64_t n, bool minus, bool anchored) const {
    if (u == Unit::kSecond) return minus ? Range(Seconds(-n), Seconds(0)) : Range(Seconds(0), Seconds(n));
    if (anchored) return minus ? Range(Shift(u, -n), t0_) : Range(t0_, Shift(u, n));
    return minus ? Range(UnitStart(u, -n), UnitStart(u, 0)) : Range(UnitStart(u, 0), UnitStart(u, n));
  }

  Resolved FixedWord(std::string_view t) const {
    if (t == "今天") return Range(UnitStart(Unit::kDay, 0), UnitStart(Unit::kDay, 1));
    if (t == "昨天") return Range(UnitStart(Unit::kDay, -1), UnitStart(Unit::kDay, 0));
    if (t == "明天") return Range(UnitStart(Unit::kDay, 1), UnitStart(Unit::kDay, 2));
    if (t == "本周") return Range(UnitStart(Unit::kWeek, 0), UnitStart(Unit::kWeek, 1));
    if (t == "上周") return Range(UnitStart(Unit::kWeek, -1), UnitStart(Unit::kWeek, 0));
    // Calendar years, as the record queries read the same words.
    if (t == "今年") return Range(UnitStart(Unit::kYear, 0), UnitStart(Unit::kYear, 1));
    if (t == "去年") return Range(UnitStart(Unit::kYear, -1), UnitStart(Unit::kYear, 0));
    if (t == "明年") return Range(UnitStart(Unit::kYear, 1), UnitStart(Unit::kYear, 2));
    return std::nullopt;
  }

  // N and the unit letter of "3d", "-2h".
  static std::pair<int64_t, std::optional<Unit>> CountAndLetter(std::string_view part) {
    const std::string number = util::number::GetNumberExp(part);
    const int64_t n = WholeNumber(number, std::string(part));
    return {n, UnitOfLetter(RemoveAll(std::string(part), number))};
  }

  Resolved Instant(const std::vector<std::string_view>& parts) const {
    if (parts.size() == 2 && parts[1].size() == 1) {
      if (parts[1] == "s") return json::value(Text(t0_));
      const auto u = UnitOfLetter(parts[1]);
      return json::value(u ? Text(UnitStart(*u, 0)) : std::string());
    }
    if (parts.size() == 3 && (parts[1] == "+" || parts[1] == "-")) {
      const auto [n, u] = CountAndLetter(parts[2]);
      if (!u) return json::value("");
      const int64_t k = parts[1] == "+" ? n : -n;
      return json::value(Text(*u == Unit::kSecond ? Seconds(k) : UnitStart(*u, k)));
    }
    return json::value("");
  }

  Resolved NowRange(const std::vector<std::string_view>& parts) const {
    if (parts.size() == 2) {
      if (parts[1].size() != 1) return EmptyRange();
      const auto u = UnitOfLetter(parts[1]);
      return u ? Current(*u) : EmptyRange();
    }
    if (parts.size() == 3 && (parts[1] == "+" || parts[1] == "-")) {
      const auto [n, u] = CountAndLetter(parts[2]);
      if (!u) return EmptyRange();
      return Signed(*u, n, parts[1] == "-", parts[0] == "now");
    }
    return json::value("");
  }

  Resolved Relative(const std::string& t) const {
    const bool minus = t.starts_with("前");
    const bool anchored = t.size() >= 6 && t.ends_with("当前");
    const std::string bare = RemoveAll(t, "当前");
    const std::string number = util::number::GetNumberExp(bare);
    const int64_t n = WholeNumber(number, bare);
    const auto u = UnitOfWord(RemoveAll(bare, std::string(minus ? "前" : "后") + number));
    return u ? Signed(*u, n, minus, anchored) : EmptyRange();
  }

  Time t0_;
  util::timex::Civil fields_;
  int weekday_ = 1;
  int quarter_offset_ = 0;
};

bool IsTimeField(std::string_view key, const Columns& columns) {
  if (const auto it = columns.find(std::string(key)); it != columns.end()) return !it->second.format.empty();
  return key == "createTime" || key == "modifyTime" || key == "createTime_default";
}

class Walk {
 public:
  Walk(const ctx::Context& c, const Columns& columns, const std::string& flow_id, const Time& now)
      : log_(logger::WithContext(c)), columns_(columns), flow_id_(flow_id), resolver_(now) {}

  void Filter(json::object& filter) {
    for (auto& [key, value] : filter) {
      if (IsTimeField(key, columns_)) {
        Value(value);
      } else if (key == "$or" && value.is_array()) {
        for (auto& element : value.get_array()) {
          if (element.is_object()) OrElement(element.get_object());
        }
      }
    }
  }

 private:
  void OrElement(json::object& element) {
    for (auto& [key, value] : element) {
      if (key == "$and" && value.is_array()) {
        for (auto& inner : value.get_array()) {
          if (!inner.is_object()) continue;
          for (auto& [k, v] : inner.get_object()) {
            if (IsTimeField(k, columns_)) Value(v);
          }
        }
      } else if (IsTimeField(key, columns_)) {
        Value(value);
      }
    }
  }

  void Value(json::value& v) {
    if (v.is_string()) {
      Replace(v);
    } else if (v.is_object()) {
      for (auto& [op, inner] : v.get_object()) {
        if (inner.is_string()) Replace(inner);
      }
    }
  }

  void Replace(json::value& v) {
    try {
      if (Resolved r = resolver_.Resolve(std::string(v.get_string()))) v = std::move(*r);
    } catch (const BadNumber& e) {
      log_.Errorf("流程 %s 时间 %s 周期转数字失败,%v", flow_id_, e.text, e.error);
    }
  }

  logger::Logger log_;
  const Columns& columns_;
  const std::string& flow_id_;
  Resolver resolver_;
};

}  // namespace

void FormatTableDataFilterInMap(const ctx::Context& c, json::object& filter, const Columns& columns,
                                const std::string& flow_id, const util::timex::Clock& clock) {
  Walk(c, columns, flow_id, Time::Now(clock, util::timex::Zone::Local())).Filter(filter);
}

}  // namespace flow::logic
