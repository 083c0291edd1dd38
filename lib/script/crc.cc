/*
 * Keeps the table of 0xA001 in a function-local static, whose initialisation C++ makes
 * thread-safe, so Checksum takes no lock.
 */
#include "lib/script/crc.h"

namespace script {

const std::array<uint16_t, 256>& CrcModbus::Table() {
  static const std::array<uint16_t, 256> table = ReflectedCrc<uint16_t>::MakeTable(0xA001);
  return table;
}

uint16_t CrcModbus::Checksum(std::span<const uint8_t> data) {
  const auto& t = Table();
  uint16_t reg = 0xFFFF;
  for (uint8_t b : data) reg = static_cast<uint16_t>((reg >> 8) ^ t[(reg ^ b) & 0xFF]);
  return reg;
}

}  // namespace script
