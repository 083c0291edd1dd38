/*
 * Decides whether a stored value can move to a column of another kind without loss, and gives the
 * converted value. Column types are first reduced to families; ConvertToKind then branches on the
 * type the value holds and hands texts, integers and doubles to FromText, FromInt and FromDouble.
 * Booleans and whole doubles go on through FromInt, so its limits hold for them too. An empty
 * optional means the value would be lost, which differs from an optional holding NULL.
 */
#include "lib/db/column_kind.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "lib/db/values.h"
#include "lib/format/sprintf.h"
#include "lib/util/time_text.h"

namespace db {

namespace column_kind_detail {

using entity::ColumnType;

// Doubles hold every integer up to 2^53 exactly.
constexpr int64_t kExactInDouble = int64_t{1} << 53;

enum class Family { kText, kNumberInt, kNumberFloat, kBool, kTime, kBytes, kOther };

// Integer types of every width share one family, so a change from kInt32 to kInt64 counts as the
// same stored kind. The switch has no default, which lets the compiler warn when a new column type
// is not placed.
Family FamilyOf(ColumnType t) {
  switch (t) {
    case ColumnType::kText: return Family::kText;
    case ColumnType::kInt8:
    case ColumnType::kInt32:
    case ColumnType::kInt64:
    case ColumnType::kUint64: return Family::kNumberInt;
    case ColumnType::kDouble: return Family::kNumberFloat;
    case ColumnType::kBool: return Family::kBool;
    case ColumnType::kTime: return Family::kTime;
    case ColumnType::kBytes: return Family::kBytes;
    case ColumnType::kJson: return Family::kOther;
  }
  return Family::kOther;
}

// The result is a view into the caller's text and must not outlive it. The casts matter because
// isspace is undefined for negative char values.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// from_chars takes no leading "+", so it is dropped first. The whole text must be used up: "12px"
// stops at "p" and is refused, and so are "inf" and "nan", which from_chars itself would read.
std::optional<double> ParseDouble(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<int64_t> ParseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t i = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
  // Tried before the double so that large integers stay exact: 9007199254740993 would be rounded
  // on the way through a double.
  if (ec == std::errc() && end == s.data() + s.size()) return i;
  // "12.0" and "1e3" name integers too.
  const auto d = ParseDouble(s);
  // "1e3" gives 1000 here and "12.5" is refused. The bound lies just under 2^63, since casting a
  // double outside the int64 range is undefined.
  if (d && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<int64_t>(*d);
  return std::nullopt;
}

std::optional<bool> ParseBool(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true" || lower == "1") return true;
  if (lower == "false" || lower == "0") return false;
  return std::nullopt;
}

std::optional<entity::Value> FromText(std::string_view text, Family to) {
  const std::string_view s = Trimmed(text);
  switch (to) {
    case Family::kNumberInt:
      if (auto i = ParseInt(s)) return entity::Value(*i);
      return std::nullopt;
    case Family::kNumberFloat:
      if (auto d = ParseDouble(s)) return entity::Value(*d);
      return std::nullopt;
    case Family::kBool:
      if (auto b = ParseBool(s)) return entity::Value(*b);
      return std::nullopt;
    case Family::kTime:
      if (auto t = values::ParseTimeText(std::string(s))) return entity::Value(*t);
      // ParseRFC3339 reports a bad text by throwing; here that is an ordinary refusal.
      try {
        return entity::Value(util::timex::ParseRFC3339(s));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    // Bytes take the text untrimmed, since spaces at the ends are part of the content.
    case Family::kBytes: return entity::Value(std::string(text));
    case Family::kText:
    case Family::kOther: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<entity::Value> FromInt(int64_t i, Family to) {
  switch (to) {
    case Family::kText: return entity::Value(std::to_string(i));
    case Family::kNumberInt: return entity::Value(i);
    case Family::kNumberFloat:
      // 2^53 + 1 would turn into 2^53 as a double, so anything past the limit on either side is
      // refused.
      if (i > kExactInDouble || i < -kExactInDouble) return std::nullopt;
      return entity::Value(static_cast<double>(i));
    case Family::kBool:
      // Only 0 and 1 are truth values; 2 would come back as 1, so it is refused.
      if (i == 0 || i == 1) return entity::Value(i == 1);
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<entity::Value> FromDouble(double d, Family to) {
  switch (to) {
    case Family::kText: return entity::Value(format::FormatFloat(d));
    case Family::kNumberFloat: return entity::Value(d);
    case Family::kNumberInt:
    case Family::kBool:
      // 3.0 passes and 3.5 does not. Past 2^53 neighbouring integers share one double, so the
      // number meant is unknown. NaN fails the first test, as it equals nothing, and infinity the
      // second.
      if (std::trunc(d) != d || std::fabs(d) > static_cast<double>(kExactInDouble)) return std::nullopt;
      return FromInt(static_cast<int64_t>(d), to);
    default: return std::nullopt;
  }
}

}  // namespace column_kind_detail

using namespace column_kind_detail;

bool SameStoredKind(entity::ColumnType a, entity::ColumnType b) { return FamilyOf(a) == FamilyOf(b); }

std::optional<entity::Value> ConvertToKind(const entity::Value& v, entity::ColumnType to) {
  const Family family = FamilyOf(to);
  if (entity::IsNull(v)) return v;
  if (const auto* s = std::get_if<std::string>(&v)) {
    // A blank text holds no number, time or truth value and becomes NULL, but a text column keeps
    // it as it is. This must come before FromText, which would count it as lost.
    if (Trimmed(*s).empty() && family != Family::kText) return entity::Value();
    if (family == Family::kText) return v;
    return FromText(*s, family);
  }
  if (const auto* b = std::get_if<bool>(&v)) {
    if (family == Family::kText) return entity::Value(std::string(*b ? "true" : "false"));
    if (family == Family::kBool) return v;
    return FromInt(*b ? 1 : 0, family);
  }
  if (const auto* i = std::get_if<int64_t>(&v)) return FromInt(*i, family);
  if (const auto* u = std::get_if<uint64_t>(&v)) {
    // Above INT64_MAX the cast below would turn negative: 2^63 would read as the lowest int64.
    // Only the text form is given for such values.
    if (*u > static_cast<uint64_t>(INT64_MAX)) {
      if (family == Family::kText) return entity::Value(std::to_string(*u));
      return std::nullopt;
    }
    return FromInt(static_cast<int64_t>(*u), family);
  }
  if (const auto* d = std::get_if<double>(&v)) return FromDouble(*d, family);
  if (const auto* t = std::get_if<entity::Time>(&v)) {
    if (family == Family::kTime) return v;
    if (family == Family::kText) return entity::Value(values::TimeText(*t));
    return std::nullopt;
  }
  return std::nullopt;
}

// The base class is initialized before the members, so the message is formatted while `column`
// still holds the name, ahead of the move into column_.
ValuesWouldBeLost::ValuesWouldBeLost(std::string column, int64_t lost)
    : std::runtime_error(format::Sprintf("%d values of column %s would not convert", lost, column)),
      column_(std::move(column)),
      lost_(lost) {}

}  // namespace db
