/*
 * Identifiers are built from OpenSSL random bytes and written as hexadecimal text, and a failed
 * draw throws instead of giving a predictable id. Only NewObjectID keeps state, in two statics
 * shared by all threads.
 */
#include "lib/crypto/random_id.h"

#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "lib/crypto/hex.h"

namespace crypto {
namespace detail {

template <size_t N>
std::array<uint8_t, N> RandomBytes() {
  std::array<uint8_t, N> out{};
  if (RAND_bytes(out.data(), N) != 1) throw std::runtime_error("random bytes unavailable");
  return out;
}

// Three bytes give a start from 0 to 0xffffff, the range that fits in the id.
uint32_t RandomCounterStart() {
  auto b = RandomBytes<3>();
  return (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
}

}  // namespace detail

std::string NewObjectID() {
  // Both statics are set up once, on the first call, even when threads race; if a draw throws, the
  // next call tries again.
  static const std::array<uint8_t, 5> process_bytes = detail::RandomBytes<5>();
  static std::atomic<uint32_t> counter{detail::RandomCounterStart()};
  uint32_t seconds = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // Each caller gets its own number. Only the low 24 bits are written, so 0xffffff is followed by
  // 000000 in the text.
  uint32_t n = counter.fetch_add(1);
  uint8_t id[12] = {uint8_t(seconds >> 24), uint8_t(seconds >> 16), uint8_t(seconds >> 8), uint8_t(seconds),
                    process_bytes[0], process_bytes[1], process_bytes[2], process_bytes[3], process_bytes[4],
                    uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  return HexLower(id, sizeof id);
}

namespace {

std::string UuidLayout(const std::array<uint8_t, 16>& b) {
  std::string hex = HexLower(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

std::string NewUUID() {
  auto b = detail::RandomBytes<16>();
  // Sets the version digit to 4 (0xff becomes 0x4f); the next line limits the variant digit to 8,
  // 9, a or b (0xff becomes 0xbf).
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return UuidLayout(b);
}

std::string RandomIdentifier() { return UuidLayout(detail::RandomBytes<16>()); }

std::string RandomHex(size_t bytes) {
  std::string out(bytes, '\0');
  if (bytes && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(bytes)) != 1) {
    throw std::runtime_error("random bytes unavailable");
  }
  return HexLower(out);
}

}  // namespace crypto
