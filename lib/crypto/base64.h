// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding), and the URL-safe
// form without padding that signed tokens use.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace crypto {

// Thrown for text that is not valid standard Base64.
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes padded standard Base64. Line breaks ("\r", "\n") are skipped; any other
// character outside the alphabet, or a missing or misplaced "=", throws Base64Error
// naming the offending position.
std::string Base64Decode(std::string_view text);

std::string Base64Encode(std::string_view bytes);

// URL-safe alphabet ("-" and "_"), no padding. Decoding refuses "=", line breaks, any
// other character and unused trailing bits that are not zero (Base64Error).
std::string Base64UrlEncode(std::string_view bytes);
std::string Base64UrlDecode(std::string_view text);

}  // namespace crypto
