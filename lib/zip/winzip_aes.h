// WinZip AES encryption of one zip entry (AE-2, 256-bit key): the key derivation from the
// password and a salt, AES in counter mode with WinZip's little-endian counter starting at
// 1, and the 10-byte HMAC-SHA1 authentication code over the encrypted bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zipio {

class WinZipAes256 {
 public:
  static constexpr size_t kSaltSize = 16;
  static constexpr size_t kVerifierSize = 2;
  static constexpr size_t kAuthCodeSize = 10;

  // Derives the keys with PBKDF2-HMAC-SHA1 (1,000 rounds) from the password and salt.
  WinZipAes256(std::string_view password, const std::array<uint8_t, kSaltSize>& salt);
  ~WinZipAes256();
  WinZipAes256(const WinZipAes256&) = delete;
  WinZipAes256& operator=(const WinZipAes256&) = delete;

  // A fresh random salt.
  static std::array<uint8_t, kSaltSize> NewSalt();

  // The two password verification bytes that follow the salt.
  const std::array<uint8_t, kVerifierSize>& verifier() const { return verifier_; }
  // Encrypts in place (any length; the counter runs on across calls) and feeds the result
  // to the authentication code.
  void Encrypt(char* data, size_t size);
  // The authentication code of everything encrypted so far; call once, at the end.
  std::array<uint8_t, kAuthCodeSize> AuthCode();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::array<uint8_t, kVerifierSize> verifier_{};
};

}  // namespace zipio
