// Captchas over the routes: the picture, the cookie, and each answer taken once across
// instances.
#include <gtest/gtest.h>

#include "core/login/captcha/captcha.h"
#include "core/login/login_test_support.h"
#include "lib/crypto/base64.h"

namespace login::testing {
namespace {

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 00 F0 is 240. The cast to
// uint8_t comes first because a signed char of 0x80 or more would otherwise spread its sign over
// the upper bits.
uint32_t BigEndian(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

TEST(Captcha, KeysIdsAndDigits) {
  const std::string key = captcha::NewKey();
  EXPECT_TRUE(captcha::IsKey(key)) << key;
  EXPECT_NE(captcha::NewKey(), key);
  // Each bad key breaks one rule: empty, 36 characters without dashes, dashes one place too early,
  // an upper-case digit, and one character too many.
  for (const char* bad : {"", "0123456789abcdef0123456789abcdef0123", "0123456-789a-bcde-f012-3456789abcdef",
                          "0123456A-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdeff"}) {
    EXPECT_FALSE(captcha::IsKey(bad)) << bad;
  }
  EXPECT_TRUE(captcha::IsKey("01234567-89ab-cdef-0123-456789abcdef"));
  const std::string digits = captcha::RandomDigits(6);
  EXPECT_EQ(digits.size(), 6u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
  EXPECT_EQ(captcha::NewId().size(), 20u);
}

class CaptchaRoutesTest : public LoginTest {
 protected:
  // The key of the answer's cookie; empty when it sets none.
  static std::string CookieKey(const http_test::Reply& r) {
    const std::string header = r.Header("set-cookie");
    const std::string prefix = "sessionCaptchaId=";
    if (header.rfind(prefix, 0) != 0) return {};
    // The value runs from the end of the prefix to the first ";", which leaves out attributes such
    // as Path and Max-Age.
    return header.substr(prefix.size(), header.find(';') - prefix.size());
  }
  // The answer of the captcha last handed out for the key, as the store holds it.
  std::string AnswerOf(const std::string& key) {
    // Two lookups: the cookie's key holds the id of the newest captcha, and the answer lies under
    // that id. A miss in either gives an empty text.
    const auto id = redis_->Get(key);
    if (!id) return {};
    return redis_->Get("captcha:answer:" + *id).value_or("");
  }
  // An empty key sends no cookie at all, and a null instance means main_. The code is a JSON
  // value, so a test can send something other than text.
  http_test::Reply LoginWithCode(const std::string& key, const json::value& code, const Instance* at = nullptr) {
    json::object body{{"username", "alice"}, {"password", "pw"}, {"verifyCode", code}};
    std::vector<std::string> headers;
    if (!key.empty()) headers.push_back("Cookie: sessionCaptchaId=" + key);
    return Call(at ? *at : main_, {"POST", "/core/auth/login", json::Marshal(body), headers});
  }
};

TEST_P(CaptchaRoutesTest, PictureAndCookie) {
  auto r = Call({"GET", "/core/auth/captcha"});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string data(Doc(r.body).at("data").as_string());
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(data.rfind(prefix, 0), 0u) << data.substr(0, 40);
  const std::string png = crypto::Base64Decode(data.substr(prefix.size()));
  // The size reads below reach byte 23, so a shorter picture has to stop the test here.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Width and height sit at bytes 16 and 20 of a PNG, after the 8-byte signature and the length
  // and type of the first chunk.
  EXPECT_EQ(BigEndian(png, 16), 240u);
  EXPECT_EQ(BigEndian(png, 20), 80u);
  const std::string key = CookieKey(r);
  EXPECT_TRUE(captcha::IsKey(key)) << r.Header("set-cookie");
  EXPECT_EQ(r.Header("set-cookie"), "sessionCaptchaId=" + key + "; Path=/; Max-Age=300");
  EXPECT_EQ(AnswerOf(key).size(), 6u);

  // A valid key is kept (no new cookie) and names the newest captcha; another is replaced.
  const std::string first = AnswerOf(key);
  auto again = Call({"GET", "/core/auth/captcha", "", {"Cookie: sessionCaptchaId=" + key}});
  ASSERT_EQ(again.status, 200);
  EXPECT_FALSE(again.HasHeader("set-cookie"));
  // "authToken" does not have the form IsKey accepts, so the route must hand out a key of its own
  // instead of keeping the caller's text.
  auto forged = Call({"GET", "/core/auth/captcha", "", {"Cookie: sessionCaptchaId=authToken"}});
  EXPECT_TRUE(captcha::IsKey(CookieKey(forged))) << forged.Header("set-cookie");
  EXPECT_NE(CookieKey(forged), key);
}

TEST_P(CaptchaRoutesTest, AnswersAreTakenOnceAcrossInstances) {
  SaveUser(Doc(R"({"id":"u1","name":"alice","password":"pw"})"));
  const Instance second = Start();
  const std::string key = CookieKey(Call({"GET", "/core/auth/captcha"}));
  const std::string answer = AnswerOf(key);
  ASSERT_FALSE(answer.empty());
  // The steps share one captcha, so their order matters: the empty answer must leave it usable for
  // the other instance, and that success must use it up for the first one.
  struct Step {
    const char* what;
    std::string key;
    json::value code;
    const Instance* at;
    int64_t want;
  } steps[] = {
      {"no cookie", "", json::value(answer), nullptr, 120020009},
      {"empty answer leaves it", key, json::value(""), nullptr, 120020011},
      {"right on the other instance", key, json::value(answer), &second, 0},
      {"used up", key, json::value(answer), nullptr, 120020011},
  };
  for (const auto& s : steps) EXPECT_EQ(CodeOf(LoginWithCode(s.key, s.code, s.at)), s.want) << s.what;

  // A wrong answer uses the captcha up too; the letter case of an answer does not count.
  const std::string next = CookieKey(Call({"GET", "/core/auth/captcha"}));
  // Read before the first attempt, since even a wrong answer removes it from the store.
  const std::string right = AnswerOf(next);
  EXPECT_EQ(CodeOf(LoginWithCode(next, json::value("x" + right))), 120020011);
  EXPECT_EQ(CodeOf(LoginWithCode(next, json::value(right))), 120020011);
  const auto id = redis_->Get(next);
  ASSERT_TRUE(id);
  // The key still names its captcha id after the answer is gone, so a new answer can be stored
  // under that id. It has letters because drawn digits have no case to compare.
  redis_->Set("captcha:answer:" + *id, "AbC1", std::chrono::seconds(60));
  EXPECT_EQ(CodeOf(LoginWithCode(next, json::value("aBc1"))), 0);
}

TEST_P(CaptchaRoutesTest, AWrongPasswordAsksThisClientForACaptcha) {
  SaveUser(Doc(R"({"id":"u1","name":"alice","password":"pw"})"));
  EXPECT_EQ(CodeOf(LoginAs("alice", "x", {"User-Agent: a"})), 120020024);
  EXPECT_EQ(CodeOf(LoginAs("alice", "pw", {"User-Agent: a"})), 120020012);
  // A number is no answer; a browser claiming to be the service still answers one.
  EXPECT_EQ(CodeOf(Call({"POST", "/core/auth/login", R"({"username":"alice","password":"pw","verifyCode":123456})",
                         {"User-Agent: a"}})),
            120020012);
  EXPECT_EQ(CodeOf(LoginAs("alice", "pw", {"User-Agent: a", "Request-Type: service"})), 120020012);
  // Four failures so far: the wrong password, and three logins turned away for want of a captcha
  // answer.
  EXPECT_EQ(CountLogs("登录失败"), 4);
  EXPECT_EQ(CodeOf(LoginAs("alice", "pw", {"User-Agent: b"})), 0) << "another client";
  // The management console never asks for one.
  EXPECT_EQ(CodeOf(LoginAs("alice", "x", {"User-Agent: c", "X-Access-Path: admin"})), 120020024);
  // The same client without the console header: its wrong password on the console left no demand
  // for a captcha behind.
  EXPECT_EQ(CodeOf(LoginAs("alice", "pw", {"User-Agent: c"})), 0);
}

// The TEST_P cases above run only with the parameters given to them here.
LOGIN_INSTANTIATE(CaptchaRoutesTest);

}  // namespace
}  // namespace login::testing
