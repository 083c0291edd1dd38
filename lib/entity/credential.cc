/*
 * Seals single texts for storage and opens them again with AES-256-GCM. The constructor turns the
 * key setting into a digest that both directions use and nothing changes afterwards. Encrypt packs
 * nonce, ciphertext and tag into one buffer and encodes it behind a prefix; Decrypt uses that
 * prefix to tell sealed text from plain and takes the buffer apart at the same offsets, so the two
 * must change together.
 */
#include "lib/entity/credential.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "lib/crypto/base64.h"

namespace entity {

namespace {

constexpr std::string_view kPrefix = "$gcm$";
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

CredentialKey::CredentialKey(std::string_view key) {
  if (key.empty()) return;
  unsigned char md[SHA256_DIGEST_LENGTH];
  // Hashing turns a setting of any length into the 32 bytes that AES-256 takes.
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), md);
  digest_.assign(reinterpret_cast<char*>(md), sizeof md);
}

std::string CredentialKey::Encrypt(std::string_view plain) const {
  if (plain.empty()) return "";
  const std::string& key = digest_;
  if (key.empty()) throw std::runtime_error("credential key is not set");
  // One buffer holds all three parts: "abc" needs 12 + 3 + 16 = 31 bytes, which become 44 Base64
  // characters, 49 with the prefix.
  std::vector<unsigned char> buf(kNonceSize + plain.size() + kTagSize);
  // GCM must not reuse a nonce under one key, so each call draws a new one. The same text
  // therefore seals differently each time, and stored forms cannot be compared for equality.
  if (RAND_bytes(buf.data(), kNonceSize) != 1) throw std::runtime_error("credential nonce failed");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), buf.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), buf.data() + kNonceSize, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1) {
    throw std::runtime_error("credential encryption failed");
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), buf.data() + kNonceSize + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, buf.data() + kNonceSize + total + len) != 1) {
    throw std::runtime_error("credential encryption failed");
  }
  const std::string_view sealed(reinterpret_cast<const char*>(buf.data()), buf.size());
  return std::string(kPrefix) + crypto::Base64Encode(sealed);
}

std::string CredentialKey::Decrypt(std::string_view stored) const {
  if (stored.substr(0, kPrefix.size()) != kPrefix) return std::string(stored);
  const std::string& key = digest_;
  if (key.empty()) throw std::runtime_error("credential key is not set");
  std::vector<unsigned char> raw;
  try {
    std::string decoded = crypto::Base64Decode(stored.substr(kPrefix.size()));
    raw.assign(decoded.begin(), decoded.end());
  } catch (const crypto::Base64Error&) {
    throw std::runtime_error("credential text is damaged");
  }
  // Keeps the length below from going negative. Exactly 28 bytes pass, with an empty ciphertext.
  if (raw.size() < kNonceSize + kTagSize) throw std::runtime_error("credential text is damaged");
  const int cipher_len = static_cast<int>(raw.size()) - kNonceSize - kTagSize;
  std::string plain(cipher_len, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // The tag must be set before the final step, which checks it. Until that succeeds `plain` holds
  // unverified text, so a failure throws instead of returning it.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         raw.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, raw.data() + kNonceSize, cipher_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, raw.data() + kNonceSize + cipher_len) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &len) != 1) {
    throw std::runtime_error("credential does not decrypt under the configured key");
  }
  return plain;
}

}  // namespace entity
