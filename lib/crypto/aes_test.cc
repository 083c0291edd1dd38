#include "lib/crypto/aes.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/errors/response_error.h"

namespace crypto {
namespace {

// Ciphertexts made with `openssl enc -aes-<n>-cbc`, the key's first 16 bytes as IV
// (the -nopad ones carry hand-made, broken padding).
constexpr std::string_view kKey256 = "0123456789abcdef0123456789abcdef";

TEST(AesCbcDecrypt, DecryptsWithEveryKeySize) {
  struct Case {
    std::string_view key, cipher_text, plain;
  } cases[] = {
      {kKey256, "jqB89XDwG/iu2P1qyNvM9A==", "secret-pw"},
      {"0123456789abcdef", "MOfLtxzZ0YgS4+5cPylFYw==", "hello"},
      {"0123456789abcdef01234567", "IYW6eSwJzjmDBeZHnWyjgg==", "hello"},
      // A whole padding block (sixteen bytes of 16) leaves exactly the first block.
      {kKey256, "fb2IJy+yWTdpKjuBAEdBdVzCRgU8FQbFdK3yxA9c3n4=", "0123456789abcdef"},
      // The empty text padded to one block.
      {kKey256, "OK6Do+3SKnHs8pZTnd9zIA==", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AesCbcDecrypt(c.cipher_text, c.key), c.plain) << c.cipher_text;
  }
}

TEST(AesCbcDecrypt, RefusesBrokenInput) {
  struct Case {
    std::string_view what, key, cipher_text;
  } cases[] = {
      {"pad byte 0", kKey256, "vCZeCgaFFvMqIId6w+WnZQ=="},
      {"pad bytes differ", kKey256, "t9qb9V+wJfaeuK0YowbymQ=="},
      {"pad byte beyond the block", kKey256, "fxAFA5IbvhP6mAK/BmNz6w=="},
      {"pad 16 over a block of text", kKey256, "7NbBhpojbM9MFOmvAFBFIw=="},
      {"not whole blocks", kKey256, "jqB89XDwG/iu2P1qyNvM"},
      {"not Base64", kKey256, "jqB89XDwG/iu2P1q*NvM9A=="},
      {"key of 31 bytes", kKey256.substr(1), "jqB89XDwG/iu2P1qyNvM9A=="},
      {"empty key", "", "jqB89XDwG/iu2P1qyNvM9A=="},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(AesCbcDecrypt(c.cipher_text, c.key), DecryptError) << c.what;
  }
}

TEST(AesCbcDecrypt, ProperPaddingIsRemovedAfterTheCheck) {
  // Three bytes of 3 after thirteen bytes of text.
  EXPECT_EQ(AesCbcDecrypt("rKObMG6kiqwbq6asr1jNkA==", kKey256), "abcdefghijklm");
}

TEST(AesCbcDecrypt, AnotherKeyNeverYieldsThePlainText) {
  const std::string other = "fedcba9876543210fedcba9876543210";
  try {
    EXPECT_NE(AesCbcDecrypt("jqB89XDwG/iu2P1qyNvM9A==", other), "secret-pw");
  } catch (const DecryptError&) {
    // Most wrong keys fail the padding check.
  }
}

TEST(AesCbcDecrypt, EmptyCipherTextIsRefusedWithItsOwnAnswer) {
  try {
    AesCbcDecrypt("", kKey256);
    FAIL() << "no error";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 400);
    EXPECT_EQ(e.code(), 100050041);
    EXPECT_EQ(e.message(), "加密字符串错误！");
  }
}

}  // namespace
}  // namespace crypto
