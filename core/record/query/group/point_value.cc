// A scanner for the one shape realtime point texts take, {"value":12.5,"time":1710000000000}:
// anything it is not sure of is left to the full parser, so both read every text alike.
#include "core/record/query/group/point_value.h"

#include <charconv>
#include <system_error>

namespace record::query::logic {
namespace {

// A cursor over one text: at_ only moves forward and never passes the end. Take and Word leave it
// where it was when they fail, so alternatives can be tried in turn. PlainString and Number may
// stop part-way on failure, so the caller gives up then. The views handed out point into the
// scanned text and live only as long as it does.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Done() const { return at_ == text_.size(); }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // The '\0' at the end of the text matches no branch of the caller's choice, so a text cut off
  // after a colon ends as kUnsure.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  // A string of printable ASCII without escapes, after its opening quote.
  bool PlainString(std::string_view* out) {
    const size_t start = at_;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        *out = text_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++at_;
    }
    return false;
  }

  // A number as JSON spells it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number(std::string_view* out) {
    const size_t start = at_;
    Take('-');
    // After a leading zero no further digit is read. For "01" the number is "0", and the caller
    // then finds "1" where a comma or brace must stand and answers kUnsure.
    if (Take('0')) {
    } else if (Digit()) {
      while (Digit()) {
      }
    } else {
      return false;
    }
    if (Take('.')) {
      if (!Digit()) return false;
      while (Digit()) {
      }
    }
    if (Take('e') || Take('E')) {
      // At most one sign is taken, so in "1e+-2" the minus meets the digit check and fails.
      if (!Take('+')) Take('-');
      if (!Digit()) return false;
      while (Digit()) {
      }
    }
    *out = text_.substr(start, at_ - start);
    return true;
  }

  bool Word(std::string_view word) {
    // Near the end substr gives a shorter view, which compares unequal instead of reading past the
    // text.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

 private:
  bool Digit() {
    if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      ++at_;
      return true;
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

constexpr QuickPointValue kUnsure{QuickPointValue::Kind::kUnsure, 0};
constexpr QuickPointValue kNoNumber{QuickPointValue::Kind::kNoNumber, 0};

}  // namespace

QuickPointValue ReadPointValueQuickly(std::string_view text) {
  Scanner s(text);
  s.SkipSpace();
  if (!s.Take('{')) return kUnsure;
  bool seen = false;
  bool is_number = false;
  std::string_view number;
  s.SkipSpace();
  if (!s.Take('}')) {
    while (true) {
      std::string_view key;
      if (!s.Take('"') || !s.PlainString(&key)) return kUnsure;
      s.SkipSpace();
      if (!s.Take(':')) return kUnsure;
      s.SkipSpace();
      const bool is_value = key == "value";
      if (is_value && seen) return kUnsure;  // which of the two counts is the parser's to say
      // Set whatever the member's type, so a text or null under "value" also counts as the first
      // one.
      seen = seen || is_value;
      const char c = s.Peek();
      if (c == '"') {
        std::string_view ignored;
        s.Take('"');
        if (!s.PlainString(&ignored)) return kUnsure;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        std::string_view n;
        if (!s.Number(&n)) return kUnsure;
        if (is_value) {
          number = n;
          is_number = true;
        }
      } else if (!s.Word("true") && !s.Word("false") && !s.Word("null")) {
        return kUnsure;
      }
      s.SkipSpace();
      if (s.Take('}')) break;
      // After a comma the loop demands another quoted key, which is how {"value":1,} is turned
      // down.
      if (!s.Take(',')) return kUnsure;
      s.SkipSpace();
    }
  }
  s.SkipSpace();
  if (!s.Done()) return kUnsure;
  // Reached only once the whole text has been checked, so kNoNumber is not given for a malformed
  // text.
  if (!is_number) return kNoNumber;
  QuickPointValue out{QuickPointValue::Kind::kNumber, 0};
  // The grammar is checked by Number beforehand, as from_chars alone would also accept "inf" or
  // "1.". It needs no terminator and ignores the locale. "-3.25e2" gives -325, while 1e400 sets an
  // error code and goes to the full parser.
  const auto res = std::from_chars(number.data(), number.data() + number.size(), out.number);
  if (res.ec != std::errc() || res.ptr != number.data() + number.size()) return kUnsure;
  return out;
}

}  // namespace record::query::logic
