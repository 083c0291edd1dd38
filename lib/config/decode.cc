/*
 * Converts loosely typed configuration values to text, bools, integers, durations and lists, and
 * throws an Error naming the field's path for a value it cannot take. Integers pass through
 * DecodeSigned or DecodeUnsigned, to which the header's templates give the bounds of the target
 * type. Both first bring text, numbers and bools to one long double, then check the range and cast
 * last. Empty text counts as 0 for an integer, false for a bool and no elements for a list.
 */
#include "lib/config/decode.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>

#include "lib/config/duration.h"
#include "lib/config/error.h"
#include "lib/format/sprintf.h"

namespace config::detail {
namespace {

// The boolean words hand-written configuration uses: 1, t, T, true, True, TRUE and the
// same forms of false.
std::optional<bool> ParseBool(std::string_view text) {
  // The match is exact: "yes", "on" or "tRUE" give no value, and the bool decoder then throws.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

template <class T>
std::optional<T> ParseInteger(std::string_view text) {
  // std::from_chars does not accept a leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12x" and " 12" give no value; neither does a number too
  // large for T.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A double that holds a whole number, as an exact integer.
std::optional<long double> WholeNumber(double d) {
  // 3.0 passes and 3.5 does not. The finite check is needed because trunc leaves an infinity equal
  // to itself.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  return static_cast<long double>(d);
}

// The whole number a number or bool stands for (exact for every int64 and uint64).
std::optional<long double> WholeNumberOf(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return v.get_int64();
    case boost::json::kind::uint64: return v.get_uint64();
    case boost::json::kind::double_: return WholeNumber(v.get_double());
    case boost::json::kind::bool_: return v.get_bool() ? 1 : 0;
    default: return std::nullopt;
  }
}

[[noreturn]] void ThrowOutOfRange(const boost::json::value& v, const std::string& path) {
  throw Error(format::Sprintf("'%s' is out of range: %s", path, boost::json::serialize(v)));
}

}  // namespace

void ThrowExpected(const char* kind, const boost::json::value& v, const std::string& path) {
  throw Error(format::Sprintf("'%s' expected %s, got %s", path, kind, boost::json::serialize(v)));
}

boost::json::array AsList(const boost::json::value& v) {
  if (v.is_array()) return v.get_array();
  boost::json::array list;
  if (v.is_string()) {
    const std::string_view text = v.get_string();
    // Empty text means an empty list, not a list holding one empty text.
    if (text.empty()) return list;
    for (std::string_view part : SplitAll(text, ',')) list.emplace_back(part);
  } else {
    // A number 5 becomes [5]; an object is likewise wrapped whole.
    list.push_back(v);
  }
  return list;
}

void DecodeScalar(const boost::json::value& v, std::string& out, const std::string& path) {
  switch (v.kind()) {
    case boost::json::kind::string: out = v.get_string(); return;
    case boost::json::kind::int64: out = std::to_string(v.get_int64()); return;
    case boost::json::kind::uint64: out = std::to_string(v.get_uint64()); return;
    case boost::json::kind::double_: out = format::FormatFloat(v.get_double()); return;
    // "1" and "0" are also words ParseBool reads back.
    case boost::json::kind::bool_: out = v.get_bool() ? "1" : "0"; return;
    default: ThrowExpected("text", v, path);
  }
}

void DecodeScalar(const boost::json::value& v, bool& out, const std::string& path) {
  switch (v.kind()) {
    case boost::json::kind::bool_: out = v.get_bool(); return;
    case boost::json::kind::int64: out = v.get_int64() != 0; return;
    case boost::json::kind::uint64: out = v.get_uint64() != 0; return;
    case boost::json::kind::double_: out = v.get_double() != 0; return;
    case boost::json::kind::string: {
      const std::string_view text = v.get_string();
      if (text.empty()) {
        out = false;
        return;
      }
      if (auto b = ParseBool(text)) {
        out = *b;
        return;
      }
      // Text is stricter than numbers: the number 2 is true, but the text "2" ends in the error
      // below.
      break;
    }
    default: break;
  }
  ThrowExpected("a bool", v, path);
}

int64_t DecodeSigned(const boost::json::value& v, int64_t min, int64_t max, const std::string& path) {
  std::optional<long double> n;
  if (v.is_string()) {
    const std::string_view text = v.get_string();
    if (text.empty()) return 0;
    if (auto i = ParseInteger<int64_t>(text)) n = *i;
  } else {
    n = WholeNumberOf(v);
  }
  if (!n) ThrowExpected("an integer", v, path);
  // Both bounds are allowed values. The check must precede the cast, since casting a floating
  // value outside the integer's range is undefined: 300 for an int8_t stops here.
  if (*n < min || *n > max) ThrowOutOfRange(v, path);
  return static_cast<int64_t>(*n);
}

uint64_t DecodeUnsigned(const boost::json::value& v, uint64_t max, const std::string& path) {
  std::optional<long double> n;
  if (v.is_string()) {
    const std::string_view text = v.get_string();
    if (text.empty()) return 0;
    // Tried first because values above the int64 maximum, such as 18446744073709551615, fit just
    // here. "-5" fails this parse and is read as signed, so it is reported as out of range and not
    // as a wrong kind of value.
    if (auto u = ParseInteger<uint64_t>(text)) {
      n = *u;
    } else if (auto i = ParseInteger<int64_t>(text)) {
      n = *i;  // negative: out of range below
    }
  } else {
    n = WholeNumberOf(v);
  }
  if (!n) ThrowExpected("an unsigned integer", v, path);
  if (*n < 0 || *n > static_cast<long double>(max)) ThrowOutOfRange(v, path);
  return static_cast<uint64_t>(*n);
}

void DecodeScalar(const boost::json::value& v, std::chrono::nanoseconds& out, const std::string& path) {
  if (v.is_string()) {
    const std::string_view text = v.get_string();
    // Digits only: a count of nanoseconds, as a YAML number arrives.
    if (auto n = ParseInteger<int64_t>(text)) {
      out = std::chrono::nanoseconds(*n);
      return;
    }
    try {
      out = ParseDuration(text);
    } catch (const Error& e) {
      // ParseDuration gets just the text, so the field's path is added here.
      throw Error(format::Sprintf("'%s' %s", path, e.what()));
    }
    return;
  }
  // Other kinds follow the integer rules over the full int64 range: 1.5 is refused, 2.0 is two
  // nanoseconds.
  out = std::chrono::nanoseconds(
      DecodeSigned(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), path));
}

}  // namespace config::detail
