// The decryption's failure chain as one table of exact texts, a value OpenSSL encrypted
// for the key, and the key pair's settings: a public key that does not match stops
// start-up, an empty one is computed, a private key that does not parse is answered.
#include <gtest/gtest.h>

#include "core/crypto/logic.h"
#include "lib/crypto/hex.h"
#include "lib/crypto/sm2_test_support.h"
#include "lib/errors/response_error.h"

namespace crypto::logic {
namespace {

using sm2::testing_support::Envelope;
using sm2::testing_support::Generated;

// The status, code and message of the refusal; {0, 0, ""} when the call answers.
struct Refused {
  int64_t status = 0, code = 0;
  std::string message;
};
Refused RefusalOf(const Crypto& crypto, std::string_view text) {
  try {
    crypto.Decrypt(text);
  } catch (const errors::ResponseError& e) {
    return {e.status_code(), e.code(), e.message()};
  }
  return {};
}

TEST(CryptoTest, FailureChain) {
  const Generated key;
  const Crypto crypto(std::make_shared<const KeyPair>(KeyPair::FromSettings(key.private_hex, "")));
  EXPECT_EQ(crypto.Decrypt(Envelope(key, "secret text")), "secret text");

  const Generated other;
  const std::string foreign = Envelope(other, "x");
  const std::string short_one = "sm2(" + std::string(96 * 2, 'a') + ")";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "传入的密文信息不能为空"},
      {"SM2(00)", "解密数据错误:密码格式不对"},
      {"sm2(00", "解密数据错误:密码格式不对"},
      {"sm2(abc)", "解密数据错误:密码[abc]十六进制解码失败:odd length hex string"},
      {"sm2(0g)", "解密数据错误:密码[0g]十六进制解码失败:invalid byte: U+0067 'g'"},
      {"sm2()", "解密数据错误:密码[sm2()]sm2解码失败:私钥解密数据错误:Decrypt: failed to decrypt"},
      {short_one, "解密数据错误:密码[" + short_one + "]sm2解码失败:私钥解密数据错误:Decrypt: failed to decrypt"},
      {foreign, "解密数据错误:密码[" + foreign + "]sm2解码失败:私钥解密数据错误:Decrypt: failed to decrypt"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    const Refused r = RefusalOf(crypto, k.text);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.code, 400);
    EXPECT_EQ(r.message, k.message);
  }

  // A private key setting that does not parse answers its reason inside the chain.
  const Crypto broken(std::make_shared<const KeyPair>(KeyPair::FromSettings(std::string(64, 'f'), "")));
  const std::string envelope = Envelope(key, "x");
  EXPECT_EQ(RefusalOf(broken, envelope).message,
            "解密数据错误:密码[" + envelope + "]sm2解码失败:解析十六进制私钥字符串错误:privateKey's D is overflow.");
  EXPECT_EQ(RefusalOf(broken, "sm2(zz)").message, "解密数据错误:密码[zz]十六进制解码失败:invalid byte: U+007A 'z'");
}

TEST(CryptoTest, KeyPairSettings) {
  const Generated key;
  EXPECT_EQ(KeyPair::FromSettings(key.private_hex, "").PublicKeyHex(), key.public_hex);
  std::string upper = key.public_hex;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(KeyPair::FromSettings(key.private_hex, upper).PublicKeyHex(), key.public_hex);
  const Generated other;
  EXPECT_THROW(KeyPair::FromSettings(key.private_hex, other.public_hex), std::runtime_error);
  EXPECT_THROW(KeyPair::FromSettings(key.private_hex, "04zz"), std::runtime_error);
  const KeyPair unparsed = KeyPair::FromSettings("", "");
  EXPECT_EQ(unparsed.Key(), nullptr);
  EXPECT_FALSE(unparsed.KeyFailure().empty());
}

}  // namespace
}  // namespace crypto::logic
