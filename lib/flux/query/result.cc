/*
 * Turns the rows of an annotated CSV stream into typed records, pulling one row at a time from
 * CsvRows. Next() steps through the rows: annotation rows fill table_ and kinds_, the header row
 * fills the column names and their keys, and a data row goes to ConvertRow(), which overwrites the
 * one record_. Numbers and times are parsed with the row, while string cells stay views into the
 * reader's bytes until FluxRecord::At() copies them, so a record has to be read before the
 * following Next(). A parse error goes through Fail(), which keeps its text for Err() and closes
 * the body.
 */
#include "lib/flux/query/result.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <type_traits>

#include "lib/crypto/base64.h"
#include "lib/format/sprintf.h"

namespace flux::query {

namespace {

// Characters below '0' wrap to large unsigned values, so one comparison refuses both sides of the
// range.
bool IsDigit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

// A name's length and first seven bytes in one word, compared before the name itself.
uint64_t NameKey(std::string_view name) {
  // The length takes the lowest byte and the characters the bytes above it: "ab" gives 0x626102.
  // Longer names can share a key, so an equal key still needs the full comparison in ValueOf().
  uint64_t key = name.size() & 0xff;
  const size_t n = std::min<size_t>(name.size(), 7);
  for (size_t i = 0; i < n; ++i) key |= uint64_t(static_cast<unsigned char>(name[i])) << (8 * (i + 1));
  return key;
}

// "[-]digits" of up to 18 digits, which no int64_t overflows.
bool ShortLong(std::string_view text, int64_t& n) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t from = negative ? 1 : 0;
  // Refuses an empty text, a lone "-" and more than 18 digits; Number() then lets from_chars
  // decide whether the text is an error or just long.
  if (text.size() <= from || text.size() - from > 18) return false;
  int64_t v = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    v = v * 10 + (text[i] - '0');
  }
  n = negative ? -v : v;
  return true;
}

// "[-]digits.digits" (or without the fraction) of up to 15 digits: the digits and the
// power of ten are both exact doubles, so one division rounds once, as from_chars does.
bool ShortDecimal(std::string_view text, double& d) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = !text.empty() && text[0] == '-';
  size_t i = negative ? 1 : 0;
  int64_t digits = 0;
  size_t count = 0, fraction = 0;
  const size_t int_start = i;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++count) digits = digits * 10 + (text[i] - '0');
  if (i == int_start) return false;
  if (i < text.size()) {
    if (text[i] != '.') return false;
    const size_t frac_start = ++i;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++count) digits = digits * 10 + (text[i] - '0');
    fraction = i - frac_start;
    if (fraction == 0 || i != text.size()) return false;
  }
  if (count > 15) return false;
  // "123.456" arrives here as digits 123456 and fraction 3, giving 123456 / 1000. Fifteen digits
  // stay below 2^53, so the conversion to double loses nothing.
  const double v = double(digits) / kTens[fraction];
  // The sign is applied to the double, not to the integer, so that "-0" keeps its negative zero.
  d = negative ? -v : v;
  return true;
}

// Tries the short reader for the type first and falls back to from_chars, which also handles
// exponents and long numbers. A uint64_t has no short reader and goes straight to from_chars,
// which takes no minus sign for it.
template <class N> N Number(std::string_view text, const char* kind) {
  N n{};
  if constexpr (std::is_same_v<N, int64_t>) {
    if (ShortLong(text, n)) return n;
  } else if constexpr (std::is_same_v<N, double>) {
    if (ShortDecimal(text, n)) return n;
  }
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, n);
  // from_chars stops quietly at the first character it cannot use, so the end has to be checked
  // too: "1.5" read as a long stops at the "." and is refused.
  if (ec != std::errc() || at != end) {
    throw std::runtime_error(format::Sprintf("cannot read \"%s\" as %s", std::string(text), kind));
  }
  return n;
}

// Reads exactly count digits starting at index at; a position past the end of the text is refused
// like a non-digit.
int Digits(std::string_view text, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || !IsDigit(text[i])) {
      throw std::runtime_error("cannot read \"" + std::string(text) + "\" as an RFC 3339 time");
    }
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

std::runtime_error BadTime(std::string_view text) {
  return std::runtime_error("cannot read \"" + std::string(text) + "\" as an RFC 3339 time");
}

// Shifts the instant by its offset to get the local clock time, then writes the offset behind it,
// the reverse of ParseDateTime(). A zero offset is written as "Z", however it was spelled in the
// input.
std::string TimeText(const DateTime& t) {
  using namespace std::chrono;
  const auto local = sys_time<nanoseconds>(nanoseconds(t.unix_nanos)) + seconds(t.offset_seconds);
  // floor rounds towards the earlier day even before 1970, which keeps the time of day below from
  // turning negative.
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<nanoseconds> hms(local - day);
  std::string out = format::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                                    unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(),
                                    hms.seconds().count());
  if (const int64_t frac = hms.subseconds().count(); frac != 0) {
    // Padding to nine digits keeps leading zeros: 250000000 ns becomes ".25" and 5000000 ns
    // ".005". The trimming loop stops because frac is not zero, so some digit is not '0'.
    std::string digits = format::Sprintf("%09d", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  if (t.offset_seconds == 0) return out + "Z";
  // The sign is taken off first, as division and remainder of a negative offset would put a minus
  // into both parts.
  const int32_t off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  return out + format::Sprintf("%s%02d:%02d", t.offset_seconds < 0 ? "-" : "+", off / 3600, off / 60 % 60);
}

}  // namespace

DateTime ParseDateTime(std::string_view text) {
  using namespace std::chrono;
  // The shortest accepted form, "2023-01-01T00:00:00Z", has 20 characters, so this check also
  // makes the fixed positions up to 18 below valid to index.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    throw BadTime(text);
  }
  const auto bad = [&](size_t i) { return static_cast<unsigned char>(text[i] - '0') > 9; };
  if (bad(0) | bad(1) | bad(2) | bad(3) | bad(5) | bad(6) | bad(8) | bad(9) | bad(11) | bad(12) | bad(14) | bad(15) |
      bad(17) | bad(18)) {
    throw BadTime(text);
  }
  const auto two = [&](size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
  const year_month_day ymd{year(two(0) * 100 + two(2)), month(unsigned(two(5))), day(unsigned(two(8)))};
  const int hour = two(11), minute = two(14), second = two(17);
  // ok() refuses dates the calendar lacks, such as month 13 or 30 February. A leap second written
  // as 60 is refused as well.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) throw BadTime(text);
  size_t at = 19;
  int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    size_t digits = 0;
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
      // Digits after the ninth are counted but dropped, so the fraction is cut, not rounded.
      // Shorter fractions are scaled up afterwards: ".25" gives 25, then seven multiplications by
      // ten make 250000000.
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
    }
    if (digits == 0) throw BadTime(text);
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int32_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const int h = Digits(text, at + 1, 2), m = Digits(text, at + 4, 2);
    if (h > 23 || m > 59) throw BadTime(text);
    offset = (h * 3600 + m * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    throw BadTime(text);
  }
  if (at != text.size()) throw BadTime(text);
  // Local time minus offset gives UTC: "1970-01-01T00:00:01-01:00" is 1 + 3600 = 3601 seconds.
  const int64_t secs = int64_t(sys_days(ymd).time_since_epoch().count()) * 86400 + hour * 3600 + minute * 60 + second -
                       offset;
  return {secs * 1000000000 + nanos, offset};
}

// Sums number and unit pairs: "1h30m" adds 3600 s and 1800 s. Units may come in any order or
// repeat, and one leading sign applies to the whole sum.
std::chrono::nanoseconds ParseDuration(std::string_view text) {
  const std::string bad = "cannot read \"" + std::string(text) + "\" as a duration";
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at >= text.size()) throw BadTime(text);
  int64_t total = 0;
  while (at < text.size()) {
    int64_t n = 0;
    const size_t digits = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // With n at most (INT64_MAX - 9) / 10, appending any digit still fits.
      if (n > (INT64_MAX - 9) / 10) throw BadTime(text);
      n = n * 10 + (text[at++] - '0');
    }
    if (at == digits) throw BadTime(text);
    const size_t unit_start = at;
    while (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    // The unit is everything up to the next digit, so "1.5h" yields the unit "." and is refused.
    const std::string_view unit = text.substr(unit_start, at - unit_start);
    int64_t scale = 0;
    if (unit == "ns") scale = 1;
    else if (unit == "us" || unit == "\xC2\xB5s") scale = 1000;
    else if (unit == "ms") scale = 1000000;
    else if (unit == "s") scale = 1000000000;
    else if (unit == "m") scale = 60000000000;
    else if (unit == "h") scale = 3600000000000;
    else throw BadTime(text);
    // Rearranged from total + n * scale <= INT64_MAX, so that the test itself cannot overflow.
    if (n > (INT64_MAX - total) / scale) throw BadTime(text);
    total += n * scale;
  }
  return std::chrono::nanoseconds(negative ? -total : total);
}

// The type names have to agree with those in ConvertCell(). An unknown type is not refused here
// but becomes kOther, so it fails only once a cell with text, or a default, is converted.
static CellKind KindOf(std::string_view type) {
  if (type == "double") return CellKind::kDouble;
  if (type == "string") return CellKind::kString;
  if (type == "long") return CellKind::kLong;
  if (type == "dateTime:RFC3339" || type == "dateTime:RFC3339Nano") return CellKind::kTime;
  return CellKind::kOther;
}

Value ConvertCell(const FluxColumn& column, std::string_view text) {
  if (text.empty()) return std::monostate{};
  const std::string& type = column.data_type;
  if (type == "double") return Number<double>(text, "double");
  if (type == "string") return std::string(text);
  if (type == "long") return Number<int64_t>(text, "long");
  if (type == "dateTime:RFC3339" || type == "dateTime:RFC3339Nano") return ParseDateTime(text);
  if (type == "unsignedLong") return Number<uint64_t>(text, "unsignedLong");
  if (type == "boolean") {
    // The length is compared first, which makes the five index reads valid. Any other text that is
    // not empty, even "no", counts as true.
    const bool is_false = text.size() == 5 && std::tolower(static_cast<unsigned char>(text[0])) == 'f' &&
                          std::tolower(static_cast<unsigned char>(text[1])) == 'a' &&
                          std::tolower(static_cast<unsigned char>(text[2])) == 'l' &&
                          std::tolower(static_cast<unsigned char>(text[3])) == 's' &&
                          std::tolower(static_cast<unsigned char>(text[4])) == 'e';
    return !is_false;
  }
  if (type == "duration") return ParseDuration(text);
  if (type == "base64Binary") {
    try {
      return Bytes{crypto::Base64Decode(text)};
    } catch (const std::exception& e) {
      throw std::runtime_error(e.what());
    }
  }
  throw std::runtime_error(format::Sprintf("%s has unknown data type %s", column.name, type));
}

std::string ValueText(const Value& v) {
  struct Visit {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(uint64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return format::Sprintf("%v", d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::chrono::nanoseconds d) const { return std::to_string(d.count()) + "ns"; }
    std::string operator()(const Bytes& b) const { return crypto::Base64Encode(b.data); }
    std::string operator()(const DateTime& t) const { return TimeText(t); }
  };
  return std::visit(Visit{}, v);
}

std::string FluxTableMetadata::String() const {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    const FluxColumn& c = columns[i];
    if (i) out += ",";
    out += format::Sprintf("col{%d: name: %s, datatype: %s, defaultValue: %s, group: %s}", c.index, c.name, c.data_type,
                           c.default_value, c.group ? "true" : "false");
  }
  return out;
}

// Copies a waiting string cell on first access and clears its flag, so later calls return the
// stored value. This const method writes to mutable members, so two threads may not read the same
// record without a lock.
const Value& FluxRecord::At(size_t i) const {
  if (pending_[i] != 0) {
    if (auto* s = std::get_if<std::string>(&values_[i])) {
      s->assign(texts_[i]);  // the storage of the row before
    } else {
      values_[i].emplace<std::string>(texts_[i]);
    }
    pending_[i] = 0;
  }
  return values_[i];
}

const Value* FluxRecord::ValueOf(std::string_view column) const {
  if (columns_ == nullptr) return nullptr;
  // Names are compared by their first eight bytes first, which decide most of them.
  const uint64_t key = NameKey(column);
  // The three vectors are resized at different rows of the stream, so the smallest size keeps each
  // index in range. Where two columns share a name, the first one wins.
  const size_t n = std::min({columns_->size(), values_.size(), keys_.size()});
  for (size_t i = 0; i < n; ++i) {
    if (keys_[i] != key) continue;
    const std::string& name = (*columns_)[i].name;
    if (name.size() == column.size() && name.compare(0, std::string::npos, column.data(), column.size()) == 0) {
      return &At(i);
    }
  }
  return nullptr;
}

std::map<std::string, Value> FluxRecord::Values() const {
  std::map<std::string, Value> out;
  if (columns_ == nullptr) return out;
  // At() is used instead of values_ so that waiting strings are filled in. A repeated name keeps
  // its last column's value, unlike in ValueOf().
  for (size_t i = 0; i < columns_->size() && i < values_.size(); ++i) out[(*columns_)[i].name] = At(i);
  return out;
}

std::string FluxRecord::String() const {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, value] : Values()) {
    if (!first) out += ' ';
    first = false;
    out += name + ":" + ValueText(value);
  }
  return out + "]";
}

// rows_ holds a reference to *body_, which works because body_ is declared, and so initialised,
// first.
QueryTableResult::QueryTableResult(std::unique_ptr<Body> body)
    : body_(std::move(body)), rows_(std::make_unique<CsvRows>(*body_)) {}

QueryTableResult::QueryTableResult(QueryTableResult&& o) noexcept
    : body_(std::move(o.body_)),
      rows_(std::move(o.rows_)),
      table_position_(o.table_position_),
      table_changed_(o.table_changed_),
      has_table_(o.has_table_),
      closed_(o.closed_),
      table_(std::move(o.table_)),
      record_(std::move(o.record_)),
      kinds_(std::move(o.kinds_)),
      err_(std::move(o.err_)) {
  // The moved record still points at the other object's table_, so it is aimed at this one. The
  // reference inside rows_ needs no such repair, as the body stays at its heap address.
  record_.columns_ = &table_.columns;
  o.closed_ = true;
}

QueryTableResult::~QueryTableResult() {
  try {
    Close();
  } catch (...) {
  }
}

void QueryTableResult::Close() {
  if (closed_) return;
  // Set before the body is closed, so that a failing close is not tried again by the destructor.
  closed_ = true;
  try {
    if (body_) body_->Close();
  } catch (const std::exception& e) {
    // A close error goes in front of the error that led here, joined by ",".
    err_ = err_.empty() ? std::string(e.what()) : std::string(e.what()) + "," + err_;
  }
}

// Stores the error before closing, because Close() may prepend to it. The constant false lets
// callers write return Fail(...).
bool QueryTableResult::Fail(std::string error) {
  err_ = std::move(error);
  Close();
  return false;
}

bool QueryTableResult::ConvertRow() {
  auto& columns = table_.columns;
  const size_t n = columns.size();
  record_.table_ = table_.position;
  record_.columns_ = &columns;
  // Slots are kept between rows of equal width, which lets At() reuse the string storage already
  // in them.
  if (record_.values_.size() != n) {
    record_.values_.resize(n);
    record_.texts_.resize(n);
  }
  record_.pending_.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // Field 0 is the annotation column, so column i is found in field i + 1. Next() has already
    // checked that the counts match.
    std::string_view text = fields_[i + 1];
    if (text.empty()) text = columns[i].default_value;
    Value& slot = record_.values_[i];
    if (text.empty()) {
      slot = std::monostate{};
      continue;
    }
    // The common kinds are read in place; texts wait until they are asked for.
    try {
      switch (kinds_[i]) {
        case CellKind::kString:
          record_.texts_[i] = text;
          record_.pending_[i] = 1;
          continue;
        case CellKind::kDouble:
          slot = Number<double>(text, "double");
          continue;
        case CellKind::kLong:
          slot = Number<int64_t>(text, "long");
          continue;
        case CellKind::kTime:
          slot = ParseDateTime(text);
          continue;
        case CellKind::kOther:
          break;
      }
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    try {
      slot = ConvertCell(columns[i], text);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }
  return true;
}

// Loops until a row yields a record, the stream ends or something fails. The state is local, so a
// header row is recognised only after annotation rows read in the same call.
bool QueryTableResult::Next() {
  if (closed_) return false;
  table_changed_ = false;
  State state = State::kNormal;
  bool datatype_seen = false;
  while (true) {
    try {
      if (!rows_->Next(fields_)) {
        Close();
        return false;
      }
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    // Rows with a single field carry no column; skipping them also makes fields_[1] valid further
    // down.
    if (fields_.size() <= 1) continue;
    const std::string_view first = fields_[0];
    if (!first.empty() && first[0] == '#' && state == State::kNormal) {
      // The table takes the position before the increment, so TablePosition() is one ahead of the
      // metadata's position. Only the first annotation row gets here, since the state then leaves
      // kNormal.
      table_ = FluxTableMetadata{table_position_++, {}};
      kinds_.assign(fields_.size() - 1, CellKind::kOther);
      for (size_t i = 1; i < fields_.size(); ++i) table_.columns.push_back(FluxColumn{int64_t(i - 1), "", "", false, ""});
      record_.columns_ = &table_.columns;
      has_table_ = true;
      table_changed_ = true;
      state = State::kAnnotation;
    }
    if (!has_table_) return Fail("parsing error, annotations not found");
    const size_t count = fields_.size() - 1;
    // The first annotation row set the number of columns; the loops below index columns and fields
    // together and rely on this check.
    if (count != table_.columns.size()) {
      return Fail(format::Sprintf("parsing error, row has different number of columns than the table: %d vs %d", count,
                                  table_.columns.size()));
    }
    auto& columns = table_.columns;
    if (first == "#datatype") {
      kinds_.resize(count);
      for (size_t i = 0; i < count; ++i) {
        // The text is copied into the column, since the field views end with the next row.
        columns[i].data_type = fields_[i + 1];
        kinds_[i] = KindOf(columns[i].data_type);
      }
      datatype_seen = true;
      continue;
    }
    if (first == "#group") {
      for (size_t i = 0; i < count; ++i) columns[i].group = fields_[i + 1] == "true";
      continue;
    }
    if (first == "#default") {
      for (size_t i = 0; i < count; ++i) columns[i].default_value = fields_[i + 1];
      continue;
    }
    if (!first.empty()) return true;  // a row of another kind leaves the record as it was
    // The first row with an empty first field after the annotations is the header itself, so the
    // new state is acted on by the switch below in this same pass.
    if (state == State::kAnnotation) {
      if (!datatype_seen) return Fail("parsing error, datatype annotation not found");
      state = State::kNameRow;
    }
    switch (state) {
      case State::kNameRow:
        // A first column named "error" marks an error table, whose next row holds the message and,
        // in the second column, a reference: "bad script" and "897" become "bad script,897".
        if (fields_[1] == "error") {
          state = State::kError;
        } else {
          record_.keys_.resize(count);
          for (size_t i = 0; i < count; ++i) {
            columns[i].name = fields_[i + 1];
            record_.keys_[i] = NameKey(columns[i].name);
          }
          state = State::kNormal;
        }
        continue;
      case State::kError: {
        std::string text = fields_[1].empty() ? std::string("unknown query error") : std::string(fields_[1]);
        if (fields_.size() > 2 && !fields_[2].empty()) text += "," + std::string(fields_[2]);
        return Fail(std::move(text));
      }
      default:
        return ConvertRow();
    }
  }
}

}  // namespace flux::query
