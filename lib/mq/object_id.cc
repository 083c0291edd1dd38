/*
 * Builds text identifiers by filling a byte array and spelling it in hexadecimal. One kind joins
 * the clock, bytes drawn once per process and a running counter; the other is drawn afresh on each
 * call. A failing random source surfaces as an exception.
 */
#include "lib/mq/object_id.h"

#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "lib/format/sprintf.h"

namespace mq {
namespace detail {

template <size_t N>
std::array<uint8_t, N> RandomBytes() {
  std::array<uint8_t, N> out{};
  if (RAND_bytes(out.data(), N) != 1) throw std::runtime_error("random bytes unavailable");
  return out;
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace detail

std::string NewObjectID() {
  static const std::array<uint8_t, 5> process_bytes = detail::RandomBytes<5>();
  // Starts between 0 and 255; being atomic, it gives concurrent calls different numbers. Only the
  // low 24 bits reach the id, so they repeat after 16777216 calls.
  static std::atomic<uint32_t> counter{detail::RandomBytes<1>()[0]};
  uint32_t seconds = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  uint32_t n = counter.fetch_add(1);
  uint8_t id[12] = {uint8_t(seconds >> 24), uint8_t(seconds >> 16), uint8_t(seconds >> 8), uint8_t(seconds),
                    process_bytes[0], process_bytes[1], process_bytes[2], process_bytes[3], process_bytes[4],
                    uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  return detail::Hex(id, sizeof id);
}

std::string NewUUID() {
  auto b = detail::RandomBytes<16>();
  // The top four bits become the version: 0xa7 turns into 0x47.
  b[6] = (b[6] & 0x0f) | 0x40;
  // The top two bits become binary 10: 0xff turns into 0xbf.
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string hex = detail::Hex(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace mq
