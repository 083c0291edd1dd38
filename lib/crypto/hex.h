// Lower-case hexadecimal text of bytes, and the bytes of hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

std::string HexLower(const uint8_t* data, size_t size);
inline std::string HexLower(std::string_view bytes) {
  return HexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The bytes of hexadecimal text (either case). Throws std::invalid_argument for text of odd
// length ("odd length hex string") or with another character ("invalid byte: U+0067 'g'").
std::string HexDecode(std::string_view text);

}  // namespace crypto
