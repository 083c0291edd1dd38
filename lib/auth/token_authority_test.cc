/*
 * Pins the token text, the error codes and the revocation rules of the authority. The fixture
 * tests run against a Redis server, while the TokenAuthorityIssue tests need none. Authorities
 * made within one test share the server, the key prefix and a clock moved by hand, but not their
 * caches of verified tokens, so two of them act as two instances of the service. CodeOf reduces a
 * call to its error code, which lets tables and loops compare outcomes, and Forge supplies tokens
 * that GenerateToken would not write.
 */
#include "lib/auth/token_authority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "lib/auth/factory.h"
#include "lib/auth/session_marks.h"
#include "lib/crypto/base64.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace auth {
namespace {

using namespace std::chrono;
using util::timex::Instant;

// Expected times are worked out from this second; with the default lifetime a token ends at
// 1700007200.
constexpr int64_t kNow = 1700000000;
constexpr char kKey[] = "golden-key";

// A clock the test moves by hand.
struct FixedClock {
  // Shared, so that the clocks already handed to authorities follow when a test moves the second.
  std::shared_ptr<std::atomic<int64_t>> second = std::make_shared<std::atomic<int64_t>>(kNow);
  util::timex::Clock Clock() const {
    // The fixed 300 ms show whether an issue time came from "jti" (1700000000300) or from the
    // start of the "iat" second (1700000000000).
    return [s = second] { return Instant(seconds(s->load()) + milliseconds(300)); };
  }
};

settings::JWTAuth Config(std::string method, std::string prefix, int64_t expired = 7200) {
  settings::JWTAuth c;
  c.signing_method = std::move(method);
  c.signing_key = kKey;
  c.expired = expired;
  c.redis_prefix = std::move(prefix);
  return c;
}

// The code of the response error the call throws; 0 when it returns.
int64_t CodeOf(const std::function<void()>& call, std::string* message = nullptr) {
  try {
    call();
  } catch (const errors::ResponseError& e) {
    // Checked here, so that each refusal in these tests is also held to status 401.
    EXPECT_EQ(e.status_code(), 401);
    if (message) *message = e.message();
    return e.code();
  }
  return 0;
}

std::string Header(std::string_view token) { return crypto::Base64UrlDecode(token.substr(0, token.find('.'))); }

// A token of our own making: any header and payload, signed under the key with HS256.
std::string Forge(std::string_view header, std::string_view payload, std::string_view key = kKey) {
  std::string t = crypto::Base64UrlEncode(header) + "." + crypto::Base64UrlEncode(payload);
  // The signature covers the encoded header and payload with the point between them, not the JSON
  // itself. It stays HS256 whatever the header names.
  return t + "." + crypto::Base64UrlEncode(jws::Hmac(jws::Algorithm::kHS256, key, t));
}

class TokenAuthority : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    prefix_ = redisdb::testing::TestKey("blacklist:");
  }
  // Each call builds a new authority with an empty cache, so a token checked by one is verified
  // from scratch by the next. The prefix is read at the call: a test that changes it must do so
  // first.
  std::shared_ptr<JWTAuth> Make(std::string method = "HS512", int64_t expired = 7200) {
    return NewAuth(redis_, Config(std::move(method), prefix_, expired), clock_.Clock());
  }

  std::shared_ptr<redisdb::Client> redis_;
  std::string prefix_;
  FixedClock clock_;
};

TEST_F(TokenAuthority, GoldenTokenText) {
  const auto info = Make()->GenerateToken({"project"}, "p1", "u1");
  const std::string& token = info.GetAccessToken();
  const size_t dot = token.find('.'), second_dot = token.find('.', dot + 1);
  // The header depends on the signing method alone, so its encoded text can be compared whole.
  EXPECT_EQ(token.substr(0, dot), "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9");
  // The fixed claims in their order, then the issue millisecond and 8 random bytes.
  const std::string payload = crypto::Base64UrlDecode(token.substr(dot + 1, second_dot - dot - 1));
  const std::string fixed =
      R"({"exp":1700007200,"iat":1700000000,"nbf":1700000000,"sub":"u1","projectId":"p1",)"
      R"("custom":{"tokenType":"project"},"jti":"1700000000300-)";
  EXPECT_EQ(payload.substr(0, fixed.size()), fixed) << payload;
  // The random part differs on each run, so only its length is checked: 16 hex digits for 8 bytes,
  // then the closing quote and brace.
  EXPECT_EQ(payload.size(), fixed.size() + 16 + 2) << payload;
  // A fresh authority reads the token, so the milliseconds come from its text and not from a cache
  // filled at issue.
  EXPECT_EQ(Make()->ParseUserID(token).issued_ms, 1700000000300);
  EXPECT_EQ(info.GetExpiresAt(), kNow + 7200);
  EXPECT_EQ(info.EncodeToJSON(),
            "{\"access_token\":\"" + info.GetAccessToken() + "\",\"token_type\":\"Bearer\",\"expires_at\":1700007200}");
  EXPECT_EQ(info.AuthorizationValue(), "Bearer " + info.GetAccessToken());
}

TEST_F(TokenAuthority, ChecksTable) {
  const auto hs512 = Make();
  const std::string good = hs512->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
  std::string flipped = good;
  // The tenth character from the end lies inside the signature and all its six bits count. In the
  // 86 characters of a 64-byte HMAC only the last one has unused bits, so this change always
  // alters the signature.
  flipped[flipped.size() - 10] = flipped[flipped.size() - 10] == 'A' ? 'B' : 'A';
  const std::string claims = R"({"sub":"u1","projectId":"p1","custom":{"tokenType":"project"}})";
  const std::string alg_none = crypto::Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                               crypto::Base64UrlEncode(claims) + ".";
  // The signature need not be genuine: the expected message shows that the algorithm is what gets
  // refused.
  const std::string rs256 = crypto::Base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})") + "." +
                            crypto::Base64UrlEncode(claims) + "." + crypto::Base64UrlEncode("sig");
  // One second ahead is the smallest step that must fail, as the clock's 300 ms are cut off before
  // the comparison.
  auto ahead = [](const char* claim) {
    return Forge(R"({"alg":"HS256","typ":"JWT"})",
                 format::Sprintf(R"({"%s":%d,"sub":"u1","projectId":"p1"})", claim, kNow + 1));
  };
  struct Case {
    std::string name, token;
    int64_t code;
    std::string message;  // checked when not empty
  } cases[] = {
      {"valid", good, 0, ""},
      {"HS256 issued, HS512 checks", Make("HS256")->GenerateToken({"project"}, "p1", "u1").GetAccessToken(), 0, ""},
      {"HS384 issued", Make("HS384")->GenerateToken({"vsk"}, "p1", "u1").GetAccessToken(), 0, ""},
      {"without any time claim", Forge(R"({"alg":"HS256"})", claims), 0, ""},
      {"empty", "", 100010002, "无效令牌或者签名方法"},
      {"alg none", alg_none, 100010001, "无效令牌或者签名方法"},
      {"RS256", rs256, 100010001, "无效令牌或者签名方法"},
      {"lower-case alg", Forge(R"({"alg":"hs256"})", claims), 100010001, "无效令牌或者签名方法"},
      {"other key", Forge(R"({"alg":"HS256"})", claims, "other-key"), 100010001, ""},
      {"one changed byte", flipped, 100010001, ""},
      {"two parts", good.substr(0, good.rfind('.')), 100010001, ""},
      {"four parts", good + ".x", 100010001, ""},
      {"bad Base64", "e$." + good.substr(good.find('.') + 1), 100010001, ""},
      {"padded Base64", good + "=", 100010001, ""},
      {"payload not an object", Forge(R"({"alg":"HS256"})", "[1]"), 100010001, ""},
      {"exp not a number", Forge(R"({"alg":"HS256"})", R"({"exp":"soon"})"), 100010001, ""},
      {"iat ahead", ahead("iat"), 100010001, ""},
      {"nbf ahead", ahead("nbf"), 100010001, ""},
  };
  for (const auto& c : cases) {
    std::string message;
    // One HS512 authority checks every row, so the HS256 and HS384 rows show that its own signing
    // method does not limit what it accepts.
    EXPECT_EQ(CodeOf([&] { hs512->ParseUserID(c.token); }, &message), c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message) << c.name;
    }
  }

  const TokenOwner owner = hs512->ParseUserID(good);
  EXPECT_EQ(owner.custom.token_type, "project");
  EXPECT_EQ(owner.project_id, "p1");
  EXPECT_EQ(owner.user_id, "u1");
}

TEST_F(TokenAuthority, SigningMethodSetting) {
  struct Case {
    std::string setting, alg;
  } cases[] = {{"HS256", "HS256"}, {"HS384", "HS384"}, {"hs256", "HS512"}, {"", "HS512"}, {"RS256", "HS512"}};
  for (const auto& c : cases) {
    const auto token = Make(c.setting)->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
    EXPECT_EQ(Header(token), R"({"alg":")" + c.alg + R"(","typ":"JWT"})") << c.setting;
  }
}

TEST_F(TokenAuthority, ExpiryWithoutLeeway) {
  const auto a = Make("HS512", 60);
  const auto token = a->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
  *clock_.second += 60;
  // The clock stands at kNow + 60.3 s and the token ends at kNow + 60; it is accepted through the
  // whole of that second.
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(token); }), 0) << "exp equal to now";
  *clock_.second += 1;
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(token); }), 100010001);
  EXPECT_EQ(CodeOf([&] { a->DestroyToken(token); }), 100010001);
  // DestroyToken verifies before it writes, so its refusal must leave no key behind.
  EXPECT_EQ(redis_->Exists({prefix_ + token}), 0) << "an expired token is not blacklisted";
}

// A token checked before skips its signature check and claims' parse; nothing else of the
// check may rest on that: its end time, its revocation, and any text that is not exactly it.
TEST_F(TokenAuthority, ATokenCheckedBeforeIsStillHeldToItsEndRevocationAndText) {
  const auto a = Make("HS512", 60);
  const auto token = a->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
  const auto revoked = a->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
  // These two checks put both tokens into the authority's cache, which the rest of the test then
  // tries to mislead.
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(token); }), 0);
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(revoked); }), 0);
  for (size_t i = token.rfind('.') + 1; i < token.size(); ++i) {
    std::string changed = token;
    // An HS512 signature's last character carries two bits of data and four unused ones. As six
    // bits 'g' is 100000 and 'w' is 110000, so the refusal is due to a different signature and not
    // to a malformed ending.
    changed[i] = changed[i] == 'g' ? 'w' : 'g';  // both keep the last character's unused bits zero
    EXPECT_EQ(CodeOf([&] { a->ParseUserID(changed); }), 100010001) << "signature character " << i;
  }
  // The refused variants must not have disturbed the entry of the genuine text.
  EXPECT_EQ(a->ParseUserID(token).user_id, "u1");

  a->DestroyToken(revoked);
  // The signature is already known, yet the blacklist must still be asked.
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(revoked); }), 100010002);
  *clock_.second += 60;
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(token); }), 0) << "exp equal to now";
  *clock_.second += 1;
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(token); }), 100010001);
  // Verifies asks neither blacklist nor marks, but it does hold the token to its times.
  EXPECT_FALSE(a->Verifies(token));
}

// A login in the same second as a logout must not hand back the revoked token.
TEST_F(TokenAuthority, TokensOfOneOwnerInOneSecondDifferAndARevokedOneStaysRevoked) {
  const auto a = Make();
  const auto revoked = a->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
  a->DestroyToken(revoked);
  // The clock has not moved, so the two tokens differ only in the random part of "jti".
  const auto fresh = a->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
  EXPECT_NE(fresh, revoked);
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(revoked); }), 100010002);
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(fresh); }), 0);
}

// Ending a user's sessions ends the tokens issued until then, on every instance, and only
// the project tokens of that user; tokens issued afterwards are honoured.
TEST_F(TokenAuthority, EndedSessionsRefuseEarlierTokensOfTheUser) {
  // Session marks are keyed by project and not under the test's blacklist prefix, so the project
  // needs a name of its own.
  const std::string project = redisdb::testing::TestKey("p");
  const auto issuer = Make(), other = Make("HS256");
  const auto before = issuer->GenerateToken({"project"}, project, "u1").GetAccessToken();
  const auto neighbour = issuer->GenerateToken({"project"}, project, "u2").GetAccessToken();
  // Peers' tokens carry no "jti": the start of their "iat" second counts.
  const auto peer = Forge(R"({"alg":"HS256","typ":"JWT"})",
                          R"({"iat":1700000000,"sub":"u1","projectId":")" + project +
                              R"(","custom":{"tokenType":"project"}})");
  // A login result is put in place so that its removal can be seen below.
  redis_->HSet(project + "/login", redisdb::FieldValues{{"u1", "{}"}});
  // The sessions end at millisecond 301, just after the 300 at which the tokens were issued. That
  // is the closest case in which an earlier token must be refused.
  SessionMarks(redis_, [] { return Instant(seconds(kNow) + milliseconds(301)); }).EndSessions(project, "u1");
  EXPECT_FALSE(redis_->HGet(project + "/login", "u1").has_value()) << "the login result goes with them";
  for (const auto* authority : {issuer.get(), other.get()}) {
    // The code is that of a revoked token, not of an unverified one: signature and times are still
    // good.
    EXPECT_EQ(CodeOf([&] { authority->ParseUserID(before); }), 100010002);
    EXPECT_EQ(CodeOf([&] { authority->ParseUserID(peer); }), 100010002);
    EXPECT_EQ(CodeOf([&] { authority->ParseUserID(neighbour); }), 0);
  }
  *clock_.second += 1;
  // Issued at 1700000001300, past the mark, so the same user is let in again, and by the other
  // instance too.
  EXPECT_EQ(CodeOf([&] { other->ParseUserID(issuer->GenerateToken({"project"}, project, "u1").GetAccessToken()); }), 0);
  redis_->Del({project + ":loginValidFrom"});
}

TEST_F(TokenAuthority, BlacklistIsSharedAndLivesAsLongAsTheToken) {
  const auto issuer = Make("HS512", 1);
  const auto other = Make("HS256", 1);  // another instance with the same settings
  const auto token = issuer->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
  issuer->DestroyToken(token);
  EXPECT_EQ(CodeOf([&] { other->ParseUserID(token); }), 100010002);
  const auto ttl = redis_->Do({"PTTL", prefix_ + token});
  ASSERT_EQ(ttl.type, redisdb::Reply::Type::kInteger);
  EXPECT_GT(ttl.integer, 0);
  // The token ends at kNow + 1 and its entry at kNow + 2. From kNow + 0.3 s that leaves 1700 ms at
  // most.
  EXPECT_LE(ttl.integer, 1700) << "until the end of the expiry second, no longer";

  // The server drops the entry by itself once the token has run out.
  const auto deadline = steady_clock::now() + seconds(30);
  // Redis counts in real time while the test clock stands still, so the test has to wait for the
  // key to go.
  while (redis_->Exists({prefix_ + token}) > 0 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(redis_->Exists({prefix_ + token}), 0);
  *clock_.second += 2;
  // Once the entry is gone the expiry alone refuses the token, hence the unverified code: kNow + 2
  // is past the end at kNow + 1.
  EXPECT_EQ(CodeOf([&] { other->ParseUserID(token); }), 100010001);
}

TEST_F(TokenAuthority, EmptyPrefixKeysTheBareToken) {
  // Must come before Make, which copies the prefix into the settings.
  prefix_.clear();
  const auto a = Make();
  const auto token = a->GenerateToken({"project"}, redisdb::testing::TestKey("p"), "u1").GetAccessToken();
  a->DestroyToken(token);
  EXPECT_EQ(redis_->Get(token), std::optional<std::string>("1"));
  // Without a prefix the key is the token itself and would stay on the server for its two hours.
  redis_->Del({token});
}

TEST_F(TokenAuthority, StoreFailureIsItsOwnCode) {
  const auto a = Make();
  const auto token = a->GenerateToken({"project"}, "p1", "u1").GetAccessToken();
  // Closed only after issuing, which needs no Redis; the check then fails at the blacklist.
  redis_->Close();
  std::string message;
  EXPECT_EQ(CodeOf([&] { a->ParseUserID(token); }, &message), 100010003);
  EXPECT_EQ(message, "store错误") << "the store's own text is only the cause";
  // Without a store the same token checks.
  EXPECT_EQ(CodeOf([&] { JWTAuth(nullptr, a->options()).ParseUserID(token); }), 0);
}

TEST(TokenAuthorityIssue, ProjectTokenOfItsOwnProjectOnlyInDefault) {
  Options o;
  o.signing_key = kKey;
  const JWTAuth a(nullptr, o);
  EXPECT_EQ(CodeOf([&] { a.GenerateToken({"project"}, "p1", "p1"); }), 100010004);
  // "default" is the one project whose own id may be the subject of a project token.
  EXPECT_EQ(CodeOf([&] { a.GenerateToken({"project"}, "default", "default"); }), 0);
  EXPECT_EQ(CodeOf([&] { a.GenerateToken({"vsk"}, "p1", "p1"); }), 0) << "tenant tokens come from elsewhere";
}

TEST(TokenAuthorityIssue, SettingsThatStopStartUp) {
  settings::JWTAuth c = Config("HS512", "");
  c.signing_key.clear();
  // The null client does no harm, as the settings are refused before anything is asked of it.
  EXPECT_THROW(NewAuth(nullptr, c), std::invalid_argument);
  c = Config("HS512", "", -1);
  EXPECT_THROW(NewAuth(nullptr, c), std::invalid_argument);
  c = Config("HS512", "", 0);
  // A lifetime of 0 is not an error but means the default of two hours.
  EXPECT_EQ(NewAuth(nullptr, c)->options().expired, 7200);
}

}  // namespace
}  // namespace auth
