#include "lib/entity/credential.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace entity {

namespace {

constexpr std::string_view kPrefix = "$gcm$";
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

std::mutex key_mutex;
std::string key_digest;  // 32 bytes, empty when no key is set

std::string KeyDigest() {
  std::lock_guard<std::mutex> lock(key_mutex);
  return key_digest;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string Base64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(len);
  return out;
}

bool Unbase64(std::string_view text, std::vector<unsigned char>& out) {
  if (text.size() % 4 != 0) return false;
  out.resize(text.size() / 4 * 3);
  const int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
  if (len < 0) return false;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(len - pad);
  return true;
}

}  // namespace

void SetCredentialKey(std::string key) {
  std::string digest;
  if (!key.empty()) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), md);
    digest.assign(reinterpret_cast<char*>(md), sizeof md);
  }
  std::lock_guard<std::mutex> lock(key_mutex);
  key_digest = std::move(digest);
}

std::string EncryptCredential(std::string_view plain) {
  if (plain.empty()) return "";
  const std::string key = KeyDigest();
  if (key.empty()) throw std::runtime_error("credential key is not set");
  std::vector<unsigned char> buf(kNonceSize + plain.size() + kTagSize);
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
  return std::string(kPrefix) + Base64(buf.data(), buf.size());
}

std::string DecryptCredential(std::string_view stored) {
  if (stored.substr(0, kPrefix.size()) != kPrefix) return std::string(stored);
  const std::string key = KeyDigest();
  if (key.empty()) throw std::runtime_error("credential key is not set");
  std::vector<unsigned char> raw;
  if (!Unbase64(stored.substr(kPrefix.size()), raw) || raw.size() < kNonceSize + kTagSize) {
    throw std::runtime_error("credential text is damaged");
  }
  const int cipher_len = static_cast<int>(raw.size()) - kNonceSize - kTagSize;
  std::string plain(cipher_len, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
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
