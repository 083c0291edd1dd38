/*
 * Bytes become two lower-case digits each, and pairs of digits become bytes again, with the first
 * bad character from the left deciding the error.
 */
#include "lib/crypto/hex.h"

#include <cstdio>
#include <stdexcept>

namespace crypto {

std::string HexLower(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0xab gives indexes 10 and 11, so "ab".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

namespace {

int DigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

[[noreturn]] void InvalidByte(char ch) {
  // Where char is signed, bytes from 0x80 up are negative and would print as a sign-extended
  // number.
  const auto u = static_cast<unsigned char>(ch);
  char text[40];
  if (u >= 0x20 && u < 0x7f) {
    std::snprintf(text, sizeof text, "invalid byte: U+%04X '%c'", u, ch);
  } else {
    std::snprintf(text, sizeof text, "invalid byte: %#x", u);
  }
  throw std::invalid_argument(text);
}

}  // namespace

std::string HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  size_t i = 0;
  // Written as i + 1 < size because size - 1 would wrap around for an empty text.
  for (; i + 1 < text.size(); i += 2) {
    const int hi = DigitValue(text[i]);
    if (hi < 0) InvalidByte(text[i]);
    const int lo = DigitValue(text[i + 1]);
    if (lo < 0) InvalidByte(text[i + 1]);
    out += static_cast<char>(hi << 4 | lo);
  }
  if (i < text.size()) {
    // A last lone digit is still checked first, as a reader of pairs meets it.
    if (DigitValue(text[i]) < 0) InvalidByte(text[i]);
    throw std::invalid_argument("odd length hex string");
  }
  return out;
}

}  // namespace crypto
