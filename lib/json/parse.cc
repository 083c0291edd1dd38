// Reading JSON text. Boost.JSON's own parser of this version converts decimal numbers
// with a fast method that is off by one unit in the last place for many values, so a
// stored double would not read back as itself. The reader here takes Boost.JSON's
// tokenizer and value building, and converts every decimal number from its text with
// std::from_chars, which rounds correctly. A number beyond the double range has no value
// the writers could give back, so the reader refuses it and names the member that held it.
// Keeping the path of every member costs each key a copy (a fifth of a record's parse),
// so the text is read without it, and read once more with it only to name a refused number.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json/json.h"

namespace json {
namespace detail {

// Whether the tokenizer's own conversion of the decimal `text` is already the correctly
// rounded double. It reads the digits as an integer and multiplies or divides it by a power
// of ten; when the digits fit in 53 bits (15 significant digits do) and the power is at most
// 10^22, both operands are exact and the one operation rounds once. Most stored values are
// of that kind, so the second conversion is left for the others.
bool TokenizerRoundsExactly(std::string_view text) {
  const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  int significant = 0;
  int exponent = 0;
  for (; digit(i); ++i) {
    if (significant || text[i] != '0') ++significant;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; digit(i); ++i) {
      --exponent;
      if (significant || text[i] != '0') ++significant;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    int written = 0;
    for (; digit(i); ++i) {
      written = written * 10 + (text[i] - '0');
      if (written > 1000) return false;
    }
    exponent += negative ? -written : written;
  }
  return i == text.size() && significant <= 15 && exponent >= -22 && exponent <= 22;
}

// Thrown by the reader that keeps no path: the text is read again with the path kept.
struct PathNeeded {};

template <bool kKeepsPath>
class PreciseHandler {
 public:
  static constexpr std::size_t max_object_size = object::max_size();
  static constexpr std::size_t max_array_size = array::max_size();
  static constexpr std::size_t max_key_size = string::max_size();
  static constexpr std::size_t max_string_size = string::max_size();

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  // The value stack starts in the caller's buffer and moves to the heap only when a
  // document outgrows it.
  PreciseHandler(unsigned char* buffer, std::size_t size) : st_(boost::json::storage_ptr(), buffer, size) {}

  boost::json::value_stack& stack() { return st_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    if constexpr (kKeepsPath) frames_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    st_.push_object(n);
    if constexpr (kKeepsPath) frames_.pop_back();
    ValueDone();
    return true;
  }
  bool on_array_begin(error_code&) {
    if constexpr (kKeepsPath) frames_.emplace_back().array = true;
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    st_.push_array(n);
    if constexpr (kKeepsPath) frames_.pop_back();
    ValueDone();
    return true;
  }
  bool on_key_part(string_view s, std::size_t n, error_code&) {
    st_.push_chars(s);
    KeyPart(s, n);
    return true;
  }
  bool on_key(string_view s, std::size_t n, error_code&) {
    st_.push_key(s);
    KeyPart(s, n);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    st_.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    st_.push_string(s);
    ValueDone();
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    // "-0" is how the writers spell the double -0; as the integer 0 it would lose its sign.
    bool negative = number_.empty() ? (!s.empty() && s.front() == '-') : number_.front() == '-';
    number_.clear();
    if (i == 0 && negative) {
      st_.push_double(-0.0);
    } else {
      st_.push_int64(i);
    }
    ValueDone();
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    st_.push_uint64(u);
    ValueDone();
    return true;
  }
  bool on_double(double d, string_view s, error_code&) {
    std::string_view text(s.data(), s.size());
    if (number_.empty() && TokenizerRoundsExactly(text)) {
      st_.push_double(d);
      ValueDone();
      return true;
    }
    if (!number_.empty()) {
      number_.append(s.data(), s.size());
      text = number_;
    }
    double exact;
    auto res = std::from_chars(text.data(), text.data() + text.size(), exact);
    if (res.ec == std::errc::result_out_of_range) exact = OutOfRange(text, d);
    st_.push_double(res.ec == std::errc() || res.ec == std::errc::result_out_of_range ? exact : d);
    number_.clear();
    ValueDone();
    return true;
  }
  bool on_bool(bool b, error_code&) {
    st_.push_bool(b);
    ValueDone();
    return true;
  }
  bool on_null(error_code&) {
    st_.push_null();
    ValueDone();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // Where the reader stands: the key of each open object, the position in each open array.
  struct Frame {
    bool array = false;
    std::size_t index = 0;
    std::string key;
  };

  void ValueDone() {
    if constexpr (kKeepsPath) {
      if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    }
  }
  // n counts the key's characters so far: the first part starts a new key.
  void KeyPart(string_view s, std::size_t n) {
    if constexpr (kKeepsPath) {
      if (n == s.size()) frames_.back().key.clear();
      frames_.back().key.append(s.data(), s.size());
    }
  }

  std::string Path() const {
    std::string path;
    for (const Frame& f : frames_) {
      if (f.array) {
        path += "[" + std::to_string(f.index) + "]";
      } else {
        if (!path.empty()) path += '.';
        path += f.key;
      }
    }
    return path;
  }

  // A decimal too small for a double reads as the nearest one (zero or a subnormal);
  // one too large is refused.
  double OutOfRange(std::string_view text, double tokenized) const {
    std::string copy(text);
    errno = 0;
    double v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v) || std::isinf(tokenized)) {
      if constexpr (!kKeepsPath) throw PathNeeded{};
      throw NumberOutOfRange(Path());
    }
    return v;
  }

  boost::json::value_stack st_;
  std::string number_;  // a number split over several parts
  std::vector<Frame> frames_;
};

}  // namespace detail

NumberOutOfRange::NumberOutOfRange(std::string field)
    : std::invalid_argument(field.empty() ? std::string("number out of range")
                                          : "number out of range in \"" + field + "\""),
      field_(std::move(field)) {}

bool MayHoldArray(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '[';
}

namespace {

template <bool kKeepsPath>
value ParseWith(std::string_view text, const boost::json::storage_ptr& sp) {
  boost::json::parse_options options;
  options.max_depth = 1000;  // documents nest deeper than the reader's default of 32
  unsigned char buffer[4096];
  boost::json::basic_parser<detail::PreciseHandler<kKeepsPath>> parser(options, buffer, sizeof buffer);
  parser.handler().stack().reset(sp);
  boost::json::error_code ec;
  // NumberOutOfRange and PathNeeded pass through
  std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && n < text.size()) ec = boost::json::error::extra_data;
  if (ec) throw std::invalid_argument(ec.message());
  return parser.handler().stack().release();
}

}  // namespace

value Parse(std::string_view text, const boost::json::storage_ptr& sp) {
  try {
    return ParseWith<false>(text, sp);
  } catch (const detail::PathNeeded&) {
    return ParseWith<true>(text, sp);
  }
}

value Parse(std::string_view text) { return Parse(text, {}); }

void NumbersToDoubles(value& v) {
  if (v.is_int64()) {
    v = static_cast<double>(v.get_int64());
  } else if (v.is_uint64()) {
    v = static_cast<double>(v.get_uint64());
  } else if (v.is_array()) {
    for (auto& e : v.get_array()) NumbersToDoubles(e);
  } else if (v.is_object()) {
    for (auto& m : v.get_object()) NumbersToDoubles(m.value());
  }
}

}  // namespace json
