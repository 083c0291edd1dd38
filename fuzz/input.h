// Reading a fuzz input made of lines: the first lines choose how the rest is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text up to the next "\n", which is taken from input with it; all of input when it
// holds none.
inline std::string_view NextLine(std::string_view& input) {
  size_t eol = input.find('\n');
  std::string_view line = input.substr(0, eol);
  input.remove_prefix(eol == std::string_view::npos ? input.size() : eol + 1);
  return line;
}

}  // namespace fuzz
