// Lower-case hexadecimal text of bytes.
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

}  // namespace crypto
