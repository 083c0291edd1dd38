#include "lib/crypto/aes.h"

#include <openssl/evp.h>

#include <memory>

#include "lib/crypto/base64.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"

namespace crypto {
namespace {

constexpr size_t kBlockSize = 16;

const EVP_CIPHER* CipherForKey(size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: throw DecryptError(format::Sprintf("crypto/aes: invalid key size %d", key_size));
  }
}

// Strict PKCS#7: the last byte n is 1..16 and the last n bytes all equal n. The padding
// is only ever removed after this check, so a forged last byte cannot cut the text short
// or reach before its start.
size_t PaddedLength(std::string_view plain) {
  const auto n = static_cast<unsigned char>(plain.back());
  if (n == 0 || n > kBlockSize || n > plain.size()) throw DecryptError("crypto/aes: invalid padding");
  for (size_t i = plain.size() - n; i < plain.size(); ++i) {
    if (static_cast<unsigned char>(plain[i]) != n) throw DecryptError("crypto/aes: invalid padding");
  }
  return n;
}

}  // namespace

std::string AesCbcDecrypt(std::string_view base64_text, std::string_view key) {
  std::string cipher_text;
  try {
    cipher_text = Base64Decode(base64_text);
  } catch (const Base64Error& e) {
    throw DecryptError(e.what());
  }
  const EVP_CIPHER* cipher = CipherForKey(key.size());
  if (cipher_text.size() % kBlockSize != 0) {
    throw DecryptError("crypto/cipher: input not full blocks");
  }

  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  std::string plain(cipher_text.size(), '\0');
  int written = 0;
  int final_written = 0;
  // The padding is checked below, by hand, so OpenSSL's own check is switched off.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key_bytes, key_bytes) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                        reinterpret_cast<const unsigned char*>(cipher_text.data()),
                        static_cast<int>(cipher_text.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                          &final_written) != 1) {
    throw DecryptError("crypto/aes: decryption failed");
  }
  plain.resize(static_cast<size_t>(written + final_written));

  if (plain.empty()) throw errors::New400Response(errors::codes::kBadCipherText, "加密字符串错误！");
  plain.resize(plain.size() - PaddedLength(plain));
  return plain;
}

}  // namespace crypto
