// Decryption of the values the front end protects with the deployment's SM2 public key,
// in the envelope "sm2(" hexadecimal C1C3C2 cipher text ")", and the public key it hands
// out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/crypto/sm2.h"

namespace crypto::logic {

// The key pair as start-up made it from the settings: a private key that does not parse
// is kept as its reason, and every decryption answers it.
class KeyPair {
 public:
  // Throws std::runtime_error when a configured public key does not match the private
  // key (start-up stops: the front end would encrypt to a key nobody holds).
  static KeyPair FromSettings(std::string_view private_hex, std::string_view public_hex);

  const std::string& PublicKeyHex() const { return public_hex_; }
  // Why the private key did not parse; empty when it did.
  const std::string& KeyFailure() const { return key_failure_; }
  const crypto::sm2::PrivateKey* Key() const { return key_ ? &*key_ : nullptr; }

 private:
  std::optional<crypto::sm2::PrivateKey> key_;
  std::string public_hex_;
  std::string key_failure_;
};

class Crypto {
 public:
  explicit Crypto(std::shared_ptr<const KeyPair> keys);

  // The plain text of the envelope. Every failure is 400 / 400 with the whole chain of
  // texts: "传入的密文信息不能为空" alone, or "解密数据错误:" before the envelope's,
  // hexadecimal, key or decryption failure.
  std::string Decrypt(std::string_view cipher_text) const;
  // {"content": the public key's hexadecimal text, "type": "Hex"}.
  std::string PublicKeyHex() const { return keys_->PublicKeyHex(); }

 private:
  std::shared_ptr<const KeyPair> keys_;
};

}  // namespace crypto::logic
