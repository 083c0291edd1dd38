/*
 * Maps a key to its slot through a byte-wise CRC16 of the hash tag. The lookup table is built at
 * compile time, so each byte costs one table step.
 */
#include "lib/redis/slot.h"

#include <array>

namespace redisdb {
namespace {

// CRC16 with polynomial 0x1021 and initial value 0 (the XMODEM variant).
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

uint16_t Crc16(std::string_view data) {
  uint16_t crc = 0;
  for (unsigned char c : data) crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ c) & 0xff]);
  return crc;
}

}  // namespace

std::string_view HashTag(std::string_view key) {
  size_t open = key.find('{');
  if (open == std::string_view::npos) return key;
  size_t close = key.find('}', open + 1);
  // For "{user1}.name" open is 0 and close is 6, so 5 characters from index 1 are kept; in "{}x"
  // close is open + 1 and the whole key is used.
  if (close == std::string_view::npos || close == open + 1) return key;
  return key.substr(open + 1, close - open - 1);
}

int KeySlot(std::string_view key) { return Crc16(HashTag(key)) % kSlotCount; }

}  // namespace redisdb
