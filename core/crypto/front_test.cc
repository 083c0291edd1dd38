// The SM2 routes through the whole service: the public key without a token, a decryption
// only with one, of a value encrypted to the key the service hands out.
#include <gtest/gtest.h>

#include "core/app/access_test_support.h"
#include "core/crypto/settings.h"
#include "lib/crypto/sm2_test_support.h"
#include "lib/http/redact.h"
#include "lib/testing/refusals.h"

namespace crypto {
namespace {

using sm2::testing_support::Envelope;

using ::testing_support::Doc;

// The query form of a text.
std::string Escaped(std::string_view text) {
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch)) {
      out += static_cast<char>(ch);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

class CryptoFrontTest : public app::access_test::ServiceFixture {
 protected:
  void SetUp() override {
    g_.settings->crypto->sm2_private_key = key_.private_hex;
    ServiceFixture::SetUp();
  }
  sm2::testing_support::Generated key_;
};

TEST_F(CryptoFrontTest, PublicKeyAndDecryption) {
  const auto published = Fetch("GET", "/core/crypto/getPublicKey", "");
  ASSERT_EQ(published.status, 200) << published.body;
  EXPECT_EQ(Doc(published.body), (json::object{{"content", key_.public_hex}, {"type", "Hex"}}));

  const std::string path = "/core/crypto/decrypt?cipherText=" + Escaped(Envelope(key_, "pass word"));
  EXPECT_EQ(Fetch("GET", path, "").status, 401) << "a decryption needs a token";
  const auto opened = Fetch("GET", path, g_.Token(app::access_test::kProject, "alice"));
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(Doc(opened.body).at("plainText"), "pass word");

  const auto empty = Fetch("GET", "/core/crypto/decrypt", g_.Token(app::access_test::kProject, "alice"));
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(Doc(empty.body).at("detail"), "传入的密文信息不能为空");

  // Neither the envelope nor its opened text reaches a span or a log line's query.
  EXPECT_TRUE(http::IsSecretKey("cipherText"));
  EXPECT_TRUE(http::IsSecretKey("plainText"));
  EXPECT_EQ(http::RedactQuery("cipherText=sm2(04ab)&x=1"), "cipherText=***&x=1");
}

}  // namespace
}  // namespace crypto
