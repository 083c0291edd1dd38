// Table-driven cyclic redundancy checks over byte buffers, for scripts that build or check
// device frames. One table per polynomial, built on first use and kept.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>

namespace script {

// The reflected (least significant bit first) CRC of width T: table entry i is eight rounds
// of "shift right, exclusive-or poly when the bit shifted out was 1" starting from i.
template <class T>
class ReflectedCrc {
 public:
  using Table = std::array<T, 256>;

  static Table MakeTable(T poly) {
    Table t{};
    for (unsigned i = 0; i < 256; ++i) {
      T r = static_cast<T>(i);
      for (int k = 0; k < 8; ++k) r = (r & 1) ? static_cast<T>((r >> 1) ^ poly) : static_cast<T>(r >> 1);
      t[i] = r;
    }
    return t;
  }

  // The table of poly, built once.
  const Table& ComputeIfAbsent(T poly) {
    {
      std::shared_lock read(lock_);
      if (auto it = tabs_.find(poly); it != tabs_.end()) return *it->second;
    }
    std::unique_lock write(lock_);
    auto& slot = tabs_[poly];
    if (!slot) slot = std::make_unique<Table>(MakeTable(poly));
    return *slot;
  }

  size_t TableCount() const {
    std::shared_lock read(lock_);
    return tabs_.size();
  }

 protected:
  static T Update(const Table& t, T reg, std::span<const uint8_t> data) {
    for (uint8_t b : data) reg = static_cast<T>((reg >> 8) ^ t[(reg ^ b) & 0xFF]);
    return reg;
  }

 private:
  mutable std::shared_mutex lock_;
  std::map<T, std::unique_ptr<Table>> tabs_;  // stored tables never move or change
};

// Register 0xFFFF, no final exclusive-or; with 0xA001 it is CRC-16/MODBUS.
class Crc16 : public ReflectedCrc<uint16_t> {
 public:
  uint16_t Checksum(std::span<const uint8_t> data, uint16_t poly) {
    return Update(ComputeIfAbsent(poly), 0xFFFF, data);
  }
};

// Register and final exclusive-or all ones: 0xEDB88320 gives CRC-32, 0x82F63B78 CRC-32C.
class Crc32 : public ReflectedCrc<uint32_t> {
 public:
  uint32_t Checksum(std::span<const uint8_t> data, uint32_t poly) {
    return ~Update(ComputeIfAbsent(poly), 0xFFFFFFFFu, data);
  }
};

// The same in 64 bits: 0xC96C5795D7870F42 gives CRC-64/XZ, 0xD800000000000000 the ISO form.
class Crc64 : public ReflectedCrc<uint64_t> {
 public:
  uint64_t Checksum(std::span<const uint8_t> data, uint64_t poly) {
    return ~Update(ComputeIfAbsent(poly), ~uint64_t{0}, data);
  }
};

// CRC-16/MODBUS over the fixed table of 0xA001 (its low byte goes first in a frame).
class CrcModbus {
 public:
  static uint16_t Checksum(std::span<const uint8_t> data);
  static const std::array<uint16_t, 256>& Table();
};

}  // namespace script
