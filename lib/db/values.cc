/*
 * Converts cell values between the forms a database stores or returns and the types a column
 * declares. Typed steers a value towards its column type, leaning on ParseTimeText and AsInt, and
 * mostly keeps text it cannot parse. Stored and StoredDouble adjust values the other way, with
 * FromPostgresBytes undoing the hex text that Stored makes. RowOrder stands apart, choosing which
 * columns of a row to use and in what order.
 */
#include "lib/db/values.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "lib/format/sprintf.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace db::values {

std::string TimeText(const entity::Time& t) {
  static const util::timex::Layout kLayout("2006-01-02 15:04:05.999999");
  return util::timex::Format(t.In(util::timex::Zone::Local()), kLayout);
}

// Tries the layouts in order, reading the text in the local zone that TimeText writes; nullopt
// lets Typed keep the text.
std::optional<entity::Time> ParseTimeText(const std::string& s) {
  static const util::timex::Layout kLayouts[] = {"2006-01-02 15:04:05.999999999", "2006-01-02T15:04:05.999999999",
                                                 "2006-01-02"};
  for (const auto& l : kLayouts) {
    if (auto t = util::timex::TryParse(l, s, util::timex::Zone::Local())) return t;
  }
  return std::nullopt;
}

// Returns indexes into names, sorted by name, one per distinct name; kept needs an entry for each
// name. With names b, a, b all kept, sorting gives 1, 0, 2, and the result is 1, 2 if last_wins,
// else 1, 0.
template <class Name>
std::vector<int> RowOrder(const std::vector<Name>& names, const std::vector<bool>& kept, bool last_wins) {
  std::vector<int> order;
  order.reserve(names.size());
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    if (kept[i]) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return names[a] < names[b]; });
  // Of equal names, stable sorting left them in result order: keep the first or the last.
  std::vector<int> once;
  once.reserve(order.size());
  for (int i : order) {
    if (!once.empty() && names[once.back()] == names[i]) {
      if (last_wins) once.back() = i;
      continue;
    }
    once.push_back(i);
  }
  return once;
}

// The template body is visible only here, so each name type used elsewhere needs its
// instantiation.
template std::vector<int> RowOrder(const std::vector<std::string>&, const std::vector<bool>&, bool);
template std::vector<int> RowOrder(const std::vector<std::string_view>&, const std::vector<bool>&, bool);

entity::Value StoredDouble(double d) {
  if (!std::isfinite(d)) return std::monostate{};
  return d;
}

// Doubles lose their fraction (2.9 gives 2) and text counts up to its first non-digit ("12ab"
// gives 12). Text that is no number or overflows gives 0, as do null and times.
int64_t AsInt(const entity::Value& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* s = std::get_if<std::string>(&v)) {
    try {
      return std::stoll(*s);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

entity::Value Typed(entity::Value v, entity::ColumnType type) {
  // Must come first, since AsInt would turn a null into 0.
  if (entity::IsNull(v)) return v;
  switch (type) {
    case entity::ColumnType::kBool:
      if (auto* s = std::get_if<std::string>(&v)) return *s == "t" || *s == "true" || *s == "1";
      return AsInt(v) != 0;
    case entity::ColumnType::kInt8:
    case entity::ColumnType::kInt32:
    case entity::ColumnType::kInt64:
      return AsInt(v);
    case entity::ColumnType::kUint64:
      // A uint64_t above the int64_t maximum goes negative in AsInt, and this cast restores it.
      return static_cast<uint64_t>(AsInt(v));
    case entity::ColumnType::kDouble:
      if (auto* d = std::get_if<double>(&v)) return *d;
      if (auto* s = std::get_if<std::string>(&v)) {
        try {
          // "inf" and "nan" texts stay texts: a double column never receives one.
          const double d = std::stod(*s);
          return std::isfinite(d) ? entity::Value(d) : v;
        } catch (const std::exception&) {
          return v;
        }
      }
      return static_cast<double>(AsInt(v));
    case entity::ColumnType::kTime:
      if (auto* s = std::get_if<std::string>(&v)) {
        if (auto t = ParseTimeText(*s)) return *t;
      }
      return v;
    case entity::ColumnType::kText:
    case entity::ColumnType::kJson:
    case entity::ColumnType::kBytes:
      // Times and doubles are handled before AsInt, which would make a time 0 and cut 2.5 to 2. A
      // bool does reach it and becomes "1" or "0".
      if (auto* t = std::get_if<entity::Time>(&v)) {
        return util::timex::Format(*t, util::timex::kDateTimeLayout);
      }
      if (!std::holds_alternative<std::string>(v)) {
        if (auto* d = std::get_if<double>(&v)) return format::FormatFloat(*d);
        return std::to_string(AsInt(v));
      }
      return v;
  }
  return v;
}

entity::Value Stored(bool bytes_as_hex, const entity::TableDesc* type, std::string_view column, entity::Value v) {
  if (!bytes_as_hex || type == nullptr) return v;
  const entity::Column* c = type->FindColumn(column);
  const auto* bytes = std::get_if<std::string>(&v);
  if (c == nullptr || c->type != entity::ColumnType::kBytes || bytes == nullptr) return v;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex = "\\x";
  hex.reserve(2 + bytes->size() * 2);
  // Unsigned, because a negative char would shift to a negative index into kHex. Byte 0x4A appends
  // "4a".
  for (unsigned char b : *bytes) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  return hex;
}

entity::Value FromPostgresBytes(entity::Value v) {
  const auto* hex = std::get_if<std::string>(&v);
  // Anything but text with the \x prefix and an even length passes through unchanged.
  if (hex == nullptr || hex->size() < 2 || (*hex)[0] != '\\' || (*hex)[1] != 'x' || hex->size() % 2 != 0) return v;
  // Setting bit 0x20 lowers a letter's case, so 'F' and 'f' both give 15.
  const auto digit = [](char ch) { return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10; };
  std::string bytes;
  bytes.reserve(hex->size() / 2 - 1);
  for (size_t i = 2; i + 1 < hex->size(); i += 2) {
    bytes.push_back(static_cast<char>(digit((*hex)[i]) << 4 | digit((*hex)[i + 1])));
  }
  return bytes;
}

}  // namespace db::values
