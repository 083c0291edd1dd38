// SM2 public-key decryption on the SM2 recommended curve with the SM3 digest, over OpenSSL
// 3's SM2 key type: the deployment's key pair, and the cipher texts the front end writes
// in C1C3C2 order (a point-format marker byte, the ephemeral point's x and y of 32 bytes
// each, the 32-byte digest C3, then C2 as long as the plain text).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace crypto::sm2 {

// A key setting that does not make a key; what() is the reason, without the key.
class KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A cipher text that does not decrypt under the key: what() is "Decrypt: failed to decrypt".
class DecryptError : public std::runtime_error {
 public:
  DecryptError();
};

class PrivateKey {
 public:
  // The private scalar of 64 hexadecimal digits; it must be below the curve order minus
  // one ("privateKey's D is overflow.") and not zero. Throws KeyError.
  static PrivateKey FromHex(std::string_view hex);

  PrivateKey(const PrivateKey&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  ~PrivateKey();

  // The public point d·G uncompressed: "04", x and y, 130 lower-case hexadecimal digits.
  const std::string& PublicKeyHex() const { return public_hex_; }

  // The plain text of C1C3C2 cipher bytes; the marker byte is not examined. Throws
  // DecryptError for bytes shorter than marker, C1 and C3, an empty C2, a digest that does
  // not match (another key, or C1C2C3 order) and an all-zero key stream. Safe to call from
  // any number of threads at once.
  std::string Decrypt(std::string_view cipher) const;

  // The DER form OpenSSL decrypts: SEQUENCE {INTEGER x, INTEGER y, OCTET STRING C3,
  // OCTET STRING C2}, integers in their minimal encoding. Throws DecryptError for bytes
  // too short to hold C1 and C3.
  static std::string ToDer(std::string_view cipher);

 private:
  struct Key;
  explicit PrivateKey(std::shared_ptr<const Key> key, std::string public_hex);

  std::shared_ptr<const Key> key_;
  std::string public_hex_;
};

}  // namespace crypto::sm2
