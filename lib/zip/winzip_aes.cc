#include "lib/zip/winzip_aes.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace zipio {

namespace {

constexpr int kRounds = 1000;
constexpr size_t kKeySize = 32;
constexpr size_t kBlock = 16;

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("zip AES: ") + what); }

}  // namespace

struct WinZipAes256::State {
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* mac_ctx = nullptr;
  std::array<uint8_t, kBlock> counter{};
  std::array<uint8_t, kBlock> keystream{};
  size_t used = kBlock;  // keystream bytes consumed of the current block

  ~State() {
    EVP_MAC_CTX_free(mac_ctx);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(cipher);
  }

  void NextBlock() {
    // WinZip's counter: a little-endian number over the whole block, starting at 1.
    for (auto& byte : counter) {
      if (++byte != 0) break;
    }
    int out = 0;
    if (EVP_EncryptUpdate(cipher, keystream.data(), &out, counter.data(), kBlock) != 1 || out != kBlock) {
      Fail("encryption failed");
    }
    used = 0;
  }
};

WinZipAes256::WinZipAes256(std::string_view password, const std::array<uint8_t, kSaltSize>& salt)
    : state_(std::make_unique<State>()) {
  std::array<uint8_t, 2 * kKeySize + kVerifierSize> keys{};
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(), salt.size(), kRounds,
                             keys.size(), keys.data()) != 1) {
    Fail("key derivation failed");
  }
  std::memcpy(verifier_.data(), keys.data() + 2 * kKeySize, kVerifierSize);
  state_->cipher = EVP_CIPHER_CTX_new();
  if (state_->cipher == nullptr ||
      EVP_EncryptInit_ex(state_->cipher, EVP_aes_256_ecb(), nullptr, keys.data(), nullptr) != 1) {
    Fail("cipher setup failed");
  }
  EVP_CIPHER_CTX_set_padding(state_->cipher, 0);
  state_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  state_->mac_ctx = state_->mac ? EVP_MAC_CTX_new(state_->mac) : nullptr;
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
  if (state_->mac_ctx == nullptr || EVP_MAC_init(state_->mac_ctx, keys.data() + kKeySize, kKeySize, params) != 1) {
    Fail("authentication setup failed");
  }
  OPENSSL_cleanse(keys.data(), keys.size());
}

WinZipAes256::~WinZipAes256() = default;

std::array<uint8_t, WinZipAes256::kSaltSize> WinZipAes256::NewSalt() {
  std::array<uint8_t, kSaltSize> salt{};
  if (RAND_bytes(salt.data(), salt.size()) != 1) Fail("no random salt");
  return salt;
}

void WinZipAes256::Encrypt(char* data, size_t size) {
  auto* bytes = reinterpret_cast<uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    if (state_->used == kBlock) state_->NextBlock();
    bytes[i] ^= state_->keystream[state_->used++];
  }
  if (size > 0 && EVP_MAC_update(state_->mac_ctx, bytes, size) != 1) Fail("authentication failed");
}

std::array<uint8_t, WinZipAes256::kAuthCodeSize> WinZipAes256::AuthCode() {
  std::array<uint8_t, 20> full{};
  size_t length = 0;
  if (EVP_MAC_final(state_->mac_ctx, full.data(), &length, full.size()) != 1 || length < kAuthCodeSize) {
    Fail("authentication failed");
  }
  std::array<uint8_t, kAuthCodeSize> code{};
  std::memcpy(code.data(), full.data(), kAuthCodeSize);
  return code;
}

}  // namespace zipio
