#include "lib/util/char_rules.h"

#include <re2/re2.h>

#include <stdexcept>
#include <string>

namespace util::detail {

CharRule::CharRule(std::string_view pattern) : outside_(std::make_unique<re2::RE2>(pattern)) {
  if (!outside_->ok()) throw std::invalid_argument("bad character rule " + std::string(pattern));
}

CharRule::~CharRule() = default;

bool CharRule::BrokenBy(std::string_view text) const {
  return !IsValidUtf8(text) || re2::RE2::PartialMatch(text, *outside_);
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace util::detail
