// AES-CBC decryption of protected values: standard Base64 ciphertext, PKCS#7 padding,
// the first 16 bytes of the key as initialisation vector.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace crypto {

// Thrown when a ciphertext cannot be decrypted: bad Base64, a key that is not 16, 24 or
// 32 bytes long, a length that is not a whole number of blocks, or invalid padding.
class DecryptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decrypts `base64_text` with `key` (AES-128/192/256 by key length). Returns the plain
// bytes. An empty ciphertext throws the 400 response error 100050041 "加密字符串错误！";
// every other failure throws DecryptError (Base64Error derives from neither and is
// rethrown as DecryptError with the decoder's text).
std::string AesCbcDecrypt(std::string_view base64_text, std::string_view key);

}  // namespace crypto
