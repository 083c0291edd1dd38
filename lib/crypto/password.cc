/*
 * New passwords become salted argon2id texts, and a stored value is checked according to its form.
 * The prefix test decides first, then the 40-digit SHA-1 shape, and what is left counts as clear
 * text. The same prefix test keeps encoded values from being hashed twice and sends the other
 * forms to a rehash. Nothing here keeps state between calls.
 */
#include "lib/crypto/password.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <stdexcept>
#include <string>

#include "lib/crypto/hex.h"

namespace crypto {
namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr std::string_view kArgon2idPrefix = "$argon2id$";

// Returns the raw digest bytes, not hex: 32 for SHA-256 and 20 for SHA-1.
std::string Digest(const EVP_MD* md, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &size, md, nullptr) != 1) {
    throw std::runtime_error("digest unavailable");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// Equality in a time that does not depend on where the texts differ or how long they are.
bool SameText(std::string_view a, std::string_view b) {
  // Hashing both sides gives two 32-byte values, so one length fits both in CRYPTO_memcmp.
  std::string da = Digest(EVP_sha256(), a), db = Digest(EVP_sha256(), b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

bool IsSha1Hex(std::string_view s) {
  if (s.size() != 40) return false;
  for (char ch : s) {
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Checks the range before narrowing to 32 bits; otherwise 4294967297 would turn into a cost of 1.
uint32_t CostValue(int64_t v, const char* what) {
  if (v <= 0 || v > int64_t(UINT32_MAX)) throw std::invalid_argument(std::string("password hash ") + what);
  return uint32_t(v);
}

}  // namespace

std::string HashPassword(std::string_view typed, const settings::PasswordHash& cost) {
  const uint32_t m = CostValue(cost.memory_kib, "memory"), t = CostValue(cost.iterations, "iterations"),
                 p = CostValue(cost.parallelism, "parallelism");
  std::array<unsigned char, kSaltBytes> salt{};
  if (RAND_bytes(salt.data(), int(salt.size())) != 1) throw std::runtime_error("random bytes unavailable");
  // The length from the library includes the terminating zero, which is cut off again below.
  std::string encoded(argon2_encodedlen(t, m, p, kSaltBytes, kHashBytes, Argon2_id), '\0');
  int rc = argon2id_hash_encoded(t, m, p, typed.data(), typed.size(), salt.data(), salt.size(), kHashBytes,
                                 encoded.data(), encoded.size());
  // A cost can pass CostValue and still be refused here, such as 1 KiB of memory.
  if (rc != ARGON2_OK) throw std::invalid_argument(std::string("password hash: ") + argon2_error_message(rc));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool IsPasswordHash(std::string_view stored) { return stored.substr(0, kArgon2idPrefix.size()) == kArgon2idPrefix; }

bool VerifyPassword(std::string_view stored, std::string_view typed) {
  // Without this, an empty typed password would equal an empty stored one in the last comparison.
  if (stored.empty()) return false;
  if (IsPasswordHash(stored)) {
    std::string encoded(stored);  // the library reads a terminated text
    return argon2id_verify(encoded.c_str(), typed.data(), typed.size()) == ARGON2_OK;
  }
  // Returning here keeps a digest from reaching the clear-text comparison, where typing the digest
  // itself would match. Lower lets digests stored in upper case match.
  if (IsSha1Hex(stored)) return SameText(Lower(stored), HexLower(Digest(EVP_sha1(), typed)));
  return SameText(stored, typed);
}

bool NeedsRehash(std::string_view stored, const settings::PasswordHash& cost) {
  if (!IsPasswordHash(stored)) return true;
  // The closing "$" ends the last number, so p=1 does not match a stored p=10.
  const std::string expected = "v=19$m=" + std::to_string(cost.memory_kib) + ",t=" + std::to_string(cost.iterations) +
                               ",p=" + std::to_string(cost.parallelism) + "$";
  return stored.substr(kArgon2idPrefix.size(), expected.size()) != expected;
}

std::string StoredPassword(std::string_view value, const settings::PasswordHash& cost) {
  if (value.empty() || IsPasswordHash(value)) return std::string(value);
  return HashPassword(value, cost);
}

}  // namespace crypto
