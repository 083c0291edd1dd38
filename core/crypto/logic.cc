/*
 * Opens "sm2(...)" envelopes with the configured private key and turns each failure into one
 * nested message. KeyPair::FromSettings runs first and keeps a parse failure as text; OpenEnvelope
 * later places that text, or its own reason, into the chain that Crypto::Decrypt answers as 400.
 */
#include "core/crypto/logic.h"

#include <stdexcept>

#include "lib/crypto/hex.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"

namespace crypto::logic {

namespace {

// The envelope's failure texts, innermost first: each is placed into the next.
std::string OpenEnvelope(std::string_view envelope, const KeyPair& keys) {
  if (!envelope.starts_with("sm2(") || !envelope.ends_with(")") || envelope.size() < 5) {
    throw std::runtime_error("密码格式不对");
  }
  // Drops the four characters "sm2(" and the final ")": for "sm2(04ab)", 9 - 5 = 4 characters from
  // position 4, "04ab".
  const std::string_view inner = envelope.substr(4, envelope.size() - 5);
  std::string cipher;
  try {
    cipher = crypto::HexDecode(inner);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(format::Sprintf("密码[%s]十六进制解码失败:%s", std::string(inner), e.what()));
  }
  std::string reason;
  // Checked after the hexadecimal, so a malformed text is answered as such even when there is no
  // key.
  if (keys.Key() == nullptr) {
    reason = format::Sprintf("解析十六进制私钥字符串错误:%s", keys.KeyFailure());
  } else {
    try {
      return keys.Key()->Decrypt(cipher);
    } catch (const crypto::sm2::DecryptError& e) {
      reason = format::Sprintf("私钥解密数据错误:%s", e.what());
    }
  }
  throw std::runtime_error(format::Sprintf("密码[%s]sm2解码失败:%s", std::string(envelope), reason));
}

}  // namespace

KeyPair KeyPair::FromSettings(std::string_view private_hex, std::string_view public_hex) {
  KeyPair keys;
  try {
    keys.key_ = crypto::sm2::PrivateKey::FromHex(private_hex);
  } catch (const crypto::sm2::KeyError& e) {
    keys.key_failure_ = e.what();
  }
  if (keys.key_ && !public_hex.empty()) {
    std::string given;
    try {
      // Decoding and encoding again evens out letter case. Text that is not hexadecimal leaves
      // `given` empty, which then fails the comparison.
      given = crypto::HexLower(crypto::HexDecode(public_hex));
    } catch (const std::invalid_argument&) {
    }
    if (given != keys.key_->PublicKeyHex()) {
      throw std::runtime_error("Crypto.SM2PublicKey does not belong to Crypto.SM2PrivateKey");
    }
  }
  // Without a usable private key the configured public key is published unchecked.
  keys.public_hex_ = keys.key_ ? keys.key_->PublicKeyHex() : std::string(public_hex);
  return keys;
}

Crypto::Crypto(std::shared_ptr<const KeyPair> keys) : keys_(std::move(keys)) {}

std::string Crypto::Decrypt(std::string_view cipher_text) const {
  if (cipher_text.empty()) throw errors::New400Response(400, "%s", "传入的密文信息不能为空");
  try {
    return OpenEnvelope(cipher_text, *keys_);
  } catch (const std::runtime_error& e) {
    // The text goes in as an argument, since it can quote the caller's input, percent signs
    // included.
    throw errors::New400Response(400, "%s", format::Sprintf("解密数据错误:%s", e.what()));
  }
}

}  // namespace crypto::logic
