/*
 * Turns the big-endian cells of a result into JSON values, and JSON values into the bytes of bound
 * variables. ReadType takes a type option off the wire, and a type's id then picks the decoding in
 * AppendCell or the encoding in EncodeValue; DecodeCell is AppendCell on a row of one. Bad data
 * from the wire ends in DecodeError, a value that does not fit its variable in
 * std::invalid_argument. The functions keep no state between calls.
 */
#include "lib/tsdb/cassandra/cql/types.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "lib/tsdb/cassandra/cql/wire.h"

namespace cql {

namespace {

// Shifts the bytes in from the most significant, so 01 02 gives 258. A wrong length would go
// unnoticed here, which is why AppendCell calls Sized first.
uint64_t Big(std::string_view b) {
  uint64_t v = 0;
  for (char c : b) v = (v << 8) | uint8_t(c);
  return v;
}

void Sized(std::string_view cell, size_t n, TypeId id) {
  if (cell.size() != n) {
    throw DecodeError("a " + TypeName({id, {}}) + " cell of " + std::to_string(cell.size()) + " bytes");
  }
}

// Fills from the last byte and drops whatever lies above n bytes. For a negative number in range
// that leaves its narrower two's complement form: -2 with n = 2 gives ff fe.
std::string BigBytes(uint64_t v, int n) {
  std::string out(size_t(n), '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[size_t(i)] = char(v);
  return out;
}

// Writes exactly `width` digits from the right, padded with zeros (7 in width 2 is "07"), and
// returns the place after them. v must not be negative, as the remainder would then fall below
// '0'.
char* Digits(char* out, int64_t v, int width) {
  for (int i = width - 1; i >= 0; --i, v /= 10) out[i] = char('0' + v % 10);
  return out + width;
}

std::string UuidText(std::string_view b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[uint8_t(b[i]) >> 4];
    out += kHex[uint8_t(b[i]) & 15];
  }
  return out;
}

std::string UuidBytes(std::string_view text) {
  std::string out;
  // The high digit waiting for its partner, or -1 when a byte is complete: "4a" stores 4, then
  // appends 4 << 4 | 10, which is 0x4a.
  int half = -1;
  for (char c : text) {
    if (c == '-') continue;
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) throw std::invalid_argument("the text " + std::string(text) + " is no uuid");
    if (half < 0) {
      half = v;
    } else {
      out += char(half << 4 | v);
      half = -1;
    }
  }
  // A leftover half catches an odd digit: 33 digits make 16 bytes and still one too many.
  if (out.size() != 16 || half >= 0) throw std::invalid_argument("the text " + std::string(text) + " is no uuid");
  return out;
}

// Being noreturn, it lets IntegerOf leave n unset on the branch that ends here.
[[noreturn]] void Misfit(const json::value& v, const Type& t) {
  const char* kind = v.is_string() ? "text" : v.is_bool() ? "boolean" : v.is_number() ? "number" : "value";
  throw std::invalid_argument(std::string("a ") + kind + " cannot be bound to a " + TypeName(t) + " variable");
}

// Takes integers only, so 3.0 is a misfit even for a bigint. An unsigned number above the int64
// maximum is also reported as a misfit, before the range check, since it has no int64 form to
// compare.
int64_t IntegerOf(const json::value& v, const Type& t, int64_t lo, int64_t hi) {
  int64_t n;
  if (v.is_int64()) {
    n = v.get_int64();
  } else if (v.is_uint64() && v.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    n = int64_t(v.get_uint64());
  } else {
    Misfit(v, t);
  }
  if (n < lo || n > hi) throw std::invalid_argument(std::to_string(n) + " is out of the range of " + TypeName(t));
  return n;
}

}  // namespace

// Nested options are read and dropped, because the next field of the frame starts right after
// them. A map of varchar to int is the shorts 0x21, 0x0D, 0x09: all six bytes are consumed and
// only kMap is kept. An unknown id is kept as its number and takes no further bytes.
Type ReadType(Reader& r) {
  Type t;
  t.id = TypeId(r.Short());
  switch (t.id) {
    case TypeId::kCustom: t.custom = std::string(r.String()); break;
    case TypeId::kList:
    case TypeId::kSet: ReadType(r); break;
    case TypeId::kMap:
      ReadType(r);
      ReadType(r);
      break;
    case TypeId::kUdt: {
      r.String();
      r.String();
      for (uint16_t n = r.Short(); n > 0; --n) {
        r.String();
        ReadType(r);
      }
      break;
    }
    case TypeId::kTuple:
      for (uint16_t n = r.Short(); n > 0; --n) ReadType(r);
      break;
    default: break;
  }
  return t;
}

void WriteType(Writer& w, const Type& t) {
  w.Short(uint16_t(t.id));
  if (t.id == TypeId::kCustom) w.String(t.custom);
}

std::string TypeName(const Type& t) {
  switch (t.id) {
    case TypeId::kCustom: return "custom(" + t.custom + ")";
    case TypeId::kAscii: return "ascii";
    case TypeId::kBigint: return "bigint";
    case TypeId::kBlob: return "blob";
    case TypeId::kBoolean: return "boolean";
    case TypeId::kCounter: return "counter";
    case TypeId::kDecimal: return "decimal";
    case TypeId::kDouble: return "double";
    case TypeId::kFloat: return "float";
    case TypeId::kInt: return "int";
    case TypeId::kTimestamp: return "timestamp";
    case TypeId::kUuid: return "uuid";
    case TypeId::kVarchar: return "varchar";
    case TypeId::kVarint: return "varint";
    case TypeId::kTimeuuid: return "timeuuid";
    case TypeId::kInet: return "inet";
    case TypeId::kDate: return "date";
    case TypeId::kTime: return "time";
    case TypeId::kSmallint: return "smallint";
    case TypeId::kTinyint: return "tinyint";
    case TypeId::kDuration: return "duration";
    case TypeId::kList: return "list";
    case TypeId::kMap: return "map";
    case TypeId::kSet: return "set";
    case TypeId::kUdt: return "udt";
    case TypeId::kTuple: return "tuple";
  }
  // Reached by ids outside the enumeration. The shifts 12, 8, 4 and 0 give four hex digits, so id
  // 0x48 reads "type 0x0048".
  return "type 0x" + [](unsigned v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 12; i >= 0; i -= 4) s += kHex[(v >> i) & 15];
    return s;
  }(unsigned(t.id));
}

// Must list the same types as the cases of AppendCell, whose default throws. A counter is absent
// although EncodeValue can write one.
bool IsReadable(TypeId id) {
  switch (id) {
    case TypeId::kAscii:
    case TypeId::kVarchar:
    case TypeId::kBigint:
    case TypeId::kInt:
    case TypeId::kSmallint:
    case TypeId::kDouble:
    case TypeId::kFloat:
    case TypeId::kBoolean:
    case TypeId::kTimestamp:
    case TypeId::kUuid:
    case TypeId::kTimeuuid: return true;
    default: return false;
  }
}

size_t FormatTimestamp(char* out, int64_t ms) {
  // Days and milliseconds of the day, then the civil date of the day count.
  int64_t days = ms / 86400000, of_day = ms % 86400000;
  // Division truncates towards zero, so an instant before 1970 is moved to the day below: -1 ms
  // becomes day -1 with 86399999 ms, which is 23:59:59.999 on 1969-12-31.
  if (of_day < 0) {
    of_day += 86400000;
    --days;
  }
  // Counts days from 0000-03-01 instead of 1970-01-01. With years starting in March the leap day
  // comes last, and the calendar repeats every 146097 days (400 years). Day 20805 becomes 740273:
  // era 5, day 9788 of the era, year 26 of it, day 292 of that year, mp 9, hence 2026-12-18.
  days += 719468;
  // Subtracting 146096 first makes the division round down for negative counts, so that doe stays
  // within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in the previous March, so their civil year is one
  // higher.
  const int64_t year = yoe + era * 400 + (month <= 2);
  char* p = out;
  if (year >= 0 && year <= 9999) {
    p = Digits(p, year, 4);
  } else {
    p += std::snprintf(p, 16, "%lld", static_cast<long long>(year));
  }
  *p++ = '-';
  p = Digits(p, month, 2);
  *p++ = '-';
  p = Digits(p, day, 2);
  *p++ = 'T';
  p = Digits(p, of_day / 3600000, 2);
  *p++ = ':';
  p = Digits(p, of_day / 60000 % 60, 2);
  *p++ = ':';
  p = Digits(p, of_day / 1000 % 60, 2);
  if (int64_t frac = of_day % 1000; frac != 0) {
    *p++ = '.';
    // Each zero dropped also narrows the field, which keeps the leading zeros: 500 ms prints ".5"
    // and 50 ms prints ".05".
    int width = 3;
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    p = Digits(p, frac, width);
  }
  *p++ = 'Z';
  return size_t(p - out);
}

// Null is settled before the type is looked at, so a null cell of an unreadable type gives null
// and does not throw. An empty cell is not null: it is an empty text for ascii and varchar, and a
// size error for the other readable types.
void AppendCell(json::array& row, TypeId id, std::optional<std::string_view> cell) {
  if (!cell) {
    row.emplace_back(nullptr);
    return;
  }
  const std::string_view b = *cell;
  switch (id) {
    case TypeId::kAscii:
    case TypeId::kVarchar: row.emplace_back(boost::json::string_view(b.data(), b.size())); return;
    case TypeId::kBigint: Sized(b, 8, id); row.emplace_back(int64_t(Big(b))); return;
    // The cast through the 32-bit type restores the sign: ff ff ff ff is 4294967295 as read and -1
    // once cast.
    case TypeId::kInt: Sized(b, 4, id); row.emplace_back(int64_t(int32_t(uint32_t(Big(b))))); return;
    case TypeId::kSmallint: Sized(b, 2, id); row.emplace_back(int64_t(int16_t(uint16_t(Big(b))))); return;
    case TypeId::kDouble: Sized(b, 8, id); row.emplace_back(std::bit_cast<double>(Big(b))); return;
    case TypeId::kFloat: Sized(b, 4, id); row.emplace_back(double(std::bit_cast<float>(uint32_t(Big(b))))); return;
    case TypeId::kBoolean: Sized(b, 1, id); row.emplace_back(b[0] != 0); return;
    case TypeId::kTimestamp: {
      Sized(b, 8, id);
      char text[40];
      const size_t n = FormatTimestamp(text, int64_t(Big(b)));
      row.emplace_back(boost::json::string_view(text, n));
      return;
    }
    case TypeId::kUuid:
    case TypeId::kTimeuuid: Sized(b, 16, id); row.emplace_back(boost::json::string_view(UuidText(b))); return;
    default: throw DecodeError("the column type " + TypeName({id, {}}) + " is not read");
  }
}

json::value DecodeCell(TypeId id, std::optional<std::string_view> cell) {
  json::array one;
  AppendCell(one, id, cell);
  return std::move(one[0]);
}

// Null comes back as nullopt for every type, even one refused below, and differs from an empty
// text, which comes back as an empty string.
std::optional<std::string> EncodeValue(const Type& t, const json::value& v) {
  if (v.is_null()) return std::nullopt;
  switch (t.id) {
    case TypeId::kAscii:
    case TypeId::kVarchar:
      if (!v.is_string()) Misfit(v, t);
      return std::string(v.get_string());
    case TypeId::kBigint:
    case TypeId::kCounter:
    case TypeId::kTimestamp:
      return BigBytes(uint64_t(IntegerOf(v, t, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())), 8);
    case TypeId::kInt:
      return BigBytes(uint64_t(IntegerOf(v, t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())), 4);
    case TypeId::kSmallint: return BigBytes(uint64_t(IntegerOf(v, t, -32768, 32767)), 2);
    case TypeId::kDouble:
      if (!v.is_number()) Misfit(v, t);
      return BigBytes(std::bit_cast<uint64_t>(v.to_number<double>()), 8);
    case TypeId::kFloat:
      if (!v.is_number()) Misfit(v, t);
      return BigBytes(std::bit_cast<uint32_t>(float(v.to_number<double>())), 4);
    case TypeId::kBoolean:
      if (!v.is_bool()) Misfit(v, t);
      return std::string(1, v.get_bool() ? '\1' : '\0');
    case TypeId::kUuid:
    case TypeId::kTimeuuid:
      if (!v.is_string()) Misfit(v, t);
      return UuidBytes(v.get_string());
    default: throw std::invalid_argument("no value is bound to a " + TypeName(t) + " variable");
  }
}

}  // namespace cql
