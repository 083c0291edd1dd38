// The official account against the HTTPS fake and through the service's routes: the
// server check, signed follower events binding a user, the access token with its cache,
// QR codes with the one retry on "40001", the template list.
#include <gtest/gtest.h>

#include "core/messaging/logic_impl.h"
#include "core/app/testing/messaging_test_support.h"
#include "core/setting/reads.h"
#include "core/user/reads.h"
#include "lib/http_client/client.h"

namespace messaging {
namespace {

using ::testing_support::Doc;
using testing_support::HttpReply;
using testing_support::kProject;
using testing_support::ThrownBy;

// Gives the tests two ways in: Post and Fetch go through the server's routes, while Account()
// calls a WeChat object that SetUp builds over the same fake, Redis and database. Its cache
// dependency stays unset.
class WeChatTest : public testing_support::MessagingFixture {
 protected:
  // The query of a signed push.
  std::string Signed(const std::string& timestamp, const std::string& nonce) {
    // The values go into the query unescaped, so tests must pass text without reserved characters.
    return "timestamp=" + timestamp + "&nonce=" + nonce +
           "&signature=" + logic::MakeSignature(kVerificationToken, timestamp, nonce);
  }
  // CDATA keeps the key and open id literal, so a "&" or "<" in them would not break the document.
  std::string Event(const std::string& key, const std::string& open_id = "open-1") {
    return "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[" + open_id +
           "]]></FromUserName><CreateTime>1700000000</CreateTime><MsgType><![CDATA[event]]></MsgType>"
           "<Event><![CDATA[subscribe]]></Event><EventKey><![CDATA[" +
           key + "]]></EventKey></xml>";
  }
  // Sends no project token, because the route is public and the signature in the query is its only
  // check.
  http_test::Reply Post(const std::string& query, const std::string& xml) {
    http_test::Options o;
    o.headers = {"Content-Type: text/xml"};
    o.body = xml;
    o.has_body = true;
    return http_test::Fetch("POST", server_->Url("/core/wechat?" + query), o);
  }
  // Reads the user row again on each call, so it shows what the event really stored.
  std::string OpenIdOf(const std::string& user) {
    return g_.graph->Use<user::store::Reads>()->Get(ctx::Context(), kProject, user).Text("openid");
  }
  const logic::WeChat& Account() { return *wechat_; }

  void SetUp() override {
    MessagingFixture::SetUp();
    // Without a graph the lines below would dereference null. wechat_ then stays null, and
    // Account() must not be called.
    if (!g_.graph) return;
    logic::WeChat::Deps d;
    // The client gets the fixture's CA bundle because the fake speaks HTTPS.
    d.service = std::make_shared<store::Outside>(fake_->base_url(), [this] {
      http_client::Options o;
      o.ca_file = bundle_;
      return std::make_shared<http_client::Client>(o);
    }());
    d.settings = g_.graph->Use<setting::store::SettingRows>();
    // Uses the graph's Redis, so a token that a test sets there directly is the one this object
    // finds.
    d.tokens = std::make_shared<store::TokenCache>(g_.graph->redis);
    d.db = g_.graph->db;
    d.users = g_.graph->Use<user::store::Reads>();
    d.verification_token = kVerificationToken;
    wechat_ = std::make_unique<logic::WeChat>(std::move(d));
  }
  std::unique_ptr<logic::WeChat> wechat_;
};

TEST_F(WeChatTest, ServerCheck) {
  const std::string sig = logic::MakeSignature(kVerificationToken, "1700", "n1");
  // Each case spoils one thing in an otherwise valid query. The changed digit keeps the signature
  // at 40 characters, so it is the byte comparison that refuses it and not the length test; the
  // last case keeps the signature but moves the timestamp from 1700 to 1701.
  const struct {
    std::string query;
    int status;
    std::string detail;
  } cases[] = {
      {"nonce=n1&signature=" + sig + "&echostr=e", 400, "微信发来的请求中未包含timestamp或其类型错误"},
      {"timestamp=1700&signature=" + sig + "&echostr=e", 400, "微信发来的请求中未包含nonce或其类型错误"},
      {"timestamp=1700&nonce=n1&echostr=e", 400, "微信发来的请求中未包含signature或其类型错误"},
      {"timestamp=1700&nonce=n1&signature=" + sig, 400, "微信发来的请求中未包含echostr或其类型错误"},
      // One digit off.
      {"timestamp=1700&nonce=n1&signature=" + sig.substr(0, 39) + (sig[39] == '0' ? "1" : "0") + "&echostr=e", 400,
       "该请求不是微信发来的"},
      {"timestamp=1701&nonce=n1&signature=" + sig + "&echostr=e", 400, "该请求不是微信发来的"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.query);
    const auto r = http_test::Fetch("GET", server_->Url("/core/wechat?" + tc.query));
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(Doc(r.body).at("code"), 123456789);
    EXPECT_EQ(json::TextAt(Doc(r.body), "detail"), tc.detail) << r.body;
  }
  // Without a token, the echostr as it came, "%" included.
  const auto echoed = http_test::Fetch("GET", server_->Url("/core/wechat?timestamp=1700&nonce=n1&signature=" + sig +
                                                           "&echostr=ab%25cd%2B7"));
  ASSERT_EQ(echoed.status, 200) << echoed.body;
  // "%25" and "%2B" are decoded once, to "%" and "+". A "%" treated as a format directive would
  // spoil the echo.
  EXPECT_EQ(echoed.body, "ab%cd+7");
}

TEST_F(WeChatTest, EventsBindTheScannedUser) {
  // Unsigned: nothing changes, and the body is not read.
  EXPECT_EQ(Post("timestamp=1&nonce=2&signature=0000", Event("qrscene_" + kProject + "@#$alice")).status, 400);
  // Also shows that alice starts without an open id, so the value found below comes from the
  // signed event.
  EXPECT_EQ(OpenIdOf("alice"), "");

  const auto bound = Post(Signed("1", "2"), Event("qrscene_" + kProject + "@#$alice", "open-alice"));
  ASSERT_EQ(bound.status, 200) << bound.body;
  // The body is an empty JSON string, two quote characters, not an empty body.
  EXPECT_EQ(bound.body, "\"\"");
  EXPECT_EQ(OpenIdOf("alice"), "open-alice");

  // These are all signed properly, so the refusals come from decoding or from the key. The unknown
  // user comes without "qrscene_", which covers the key form of an existing follower.
  const struct {
    const char* name;
    std::string body;
    int64_t code;
  } refused[] = {
      {"a menu click", Event("menu_click"), 120160001},
      {"an unknown user", Event(kProject + "@#$nobody"), 100030002},
      {"a document type", "<!DOCTYPE xml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + Event("p@#$alice"), 400},
      {"no XML", "not xml", 400},
      {"over 64 KiB", "<xml><Pad>" + std::string(70 * 1024, 'a') + "</Pad></xml>", 400},
  };
  for (const auto& tc : refused) {
    SCOPED_TRACE(tc.name);
    const auto r = Post(Signed("3", "4"), tc.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Doc(r.body).at("code"), tc.code) << r.body;
  }
  // None of the refused events may have touched the earlier binding.
  EXPECT_EQ(OpenIdOf("alice"), "open-alice");
}

// The failing answers run first: once a token is cached, GetWeChatAccessToken would return it and
// never see the scripted answer.
TEST_F(WeChatTest, AccessTokenAnswersAndCache) {
  const struct {
    const char* name;
    std::string answer;
    int64_t code;
  } cases[] = {
      {"errcode", R"({"errcode":40013,"errmsg":"invalid appid"})", 120160001},
      {"token not text", R"({"access_token":5,"expires_in":7200})", 120160002},
      {"expires_in as text", R"({"access_token":"t","expires_in":"7200"})", 120160003},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake_->Script("/cgi-bin/token", {200, tc.answer});
    try {
      Account().GetWeChatAccessToken(ctx::Context(), kProject);
      // Reached only when the call returns instead of throwing.
      ADD_FAILURE() << "a token";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), tc.code);
      // Only an answer with errcode carries data, namely the service's own code and message.
      if (tc.code == 120160001) {
        EXPECT_EQ(e.data(), (json::value{{"errcode", 40013}, {"errmsg", "invalid appid"}}));
      }
    }
    // A refused answer must leave nothing in the cache, or the next case would not reach the fake.
    EXPECT_FALSE(Cached("access_token"));
  }
  fake_->Script("/cgi-bin/token", {200, R"({"access_token":"wx-t1","expires_in":3600})"});
  EXPECT_EQ(Account().GetWeChatAccessToken(ctx::Context(), kProject), "wx-t1");
  const auto asked = fake_->Requests().back();
  EXPECT_EQ(asked.Query("grant_type"), "client_credential");
  EXPECT_EQ(asked.Query("appid"), "wx-app");
  EXPECT_EQ(asked.Query("secret"), "wx-secret");
  // The lifetime given was 3600 seconds; the margin of 100 allows for a slow run.
  EXPECT_GT(SecondsLeft("access_token"), 3500);
  // The next call must leave this count unchanged, which proves that the second token came from
  // Redis.
  const size_t calls = fake_->Count("/cgi-bin/token");
  EXPECT_EQ(Account().GetWeChatAccessToken(ctx::Context(), kProject), "wx-t1");
  EXPECT_EQ(fake_->Count("/cgi-bin/token"), calls) << "the cached token is used";
}

TEST_F(WeChatTest, QrCodeRetriesOnceOnAnInvalidToken) {
  // A cached token the fake will refuse, which makes the first try fail without a token request
  // before it.
  g_.graph->redis->Set(TokenKey("access_token"), "stale", std::chrono::seconds(600));
  fake_->Script("/cgi-bin/token", {200, R"({"access_token":"fresh","expires_in":7200})"});
  const std::string qr = R"({"ticket":"tk","url":"http://weixin.qq.com/q/1"})";
  // The first try gets a 400 whose body holds 40001, the second the QR code. The status matters:
  // only one outside 2xx makes Send throw and starts the retry.
  fake_->ScriptSequence("/cgi-bin/qrcode/create", {{400, R"({"errcode":40001,"errmsg":"invalid credential"})"}, {200, qr}});
  const std::string token = g_.Token(kProject, "alice");
  EXPECT_EQ(Fetch("POST", "/core/wechat/qrcode", "").status, 401);
  const auto made = Fetch("POST", "/core/wechat/qrcode", token);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(Doc(made.body), Doc(qr));
  const auto calls = fake_->Requests();
  // Call 0 uses the stale token, call 1 fetches a new one and call 2 repeats the request with it.
  // The 401 request above added none.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].Query("access_token"), "stale");
  EXPECT_EQ(calls[2].Query("access_token"), "fresh");
  // The request names no user, so project and user in the scene come from the caller's token.
  EXPECT_EQ(Doc(calls[2].body), (json::object{{"action_name", "QR_LIMIT_STR_SCENE"},
                                              {"action_info", {{"scene", {{"scene_str", kProject + "@#$alice"}}}}}}));

  // Sets the two error codes apart: 120160005 after a refused retry, 120160004 for a failure that
  // is not retried. The last case pins that a 40001 inside a 200 answer is handed on as it came.
  const struct {
    const char* name;
    std::vector<HttpReply> replies;
    int status;
    int64_t code;
  } cases[] = {
      {"40001 twice", {{400, R"({"errcode":40001})"}}, 400, 120160005},
      {"another failure", {{503, R"({"errcode":-1})"}}, 400, 120160004},
      {"an error in a 200 answer", {{200, R"({"errcode":40001,"errmsg":"invalid credential"})"}}, 200, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake_->ScriptSequence("/cgi-bin/qrcode/create", tc.replies);
    // Taken for each case, since the earlier ones have already added to the count.
    const size_t tokens_before = fake_->Count("/cgi-bin/token");
    const auto r = Fetch("POST", "/core/wechat/qrcode", token);
    EXPECT_EQ(r.status, tc.status) << r.body;
    if (tc.code != 0) {
      EXPECT_EQ(Doc(r.body).at("code"), tc.code);
    }
    if (tc.status == 200) {
      EXPECT_EQ(Doc(r.body).at("errcode"), 40001);
      EXPECT_EQ(fake_->Count("/cgi-bin/token"), tokens_before) << "no fresh token";
    }
    // "fresh" is the text of the token in use, so finding it in the body would mean that the token
    // leaked.
    EXPECT_EQ(r.body.find("fresh"), std::string::npos) << "no token in an answer";
  }
}

TEST_F(WeChatTest, TemplatesAndProfile) {
  // With the token already cached, no token answer needs to be scripted here.
  g_.graph->redis->Set(TokenKey("access_token"), "tok", std::chrono::seconds(600));
  const std::string list = R"({"template_list":[{"template_id":"t1","title":"报警"}]})";
  fake_->Script("/cgi-bin/template/get_all_private_template", {200, list});
  EXPECT_EQ(Fetch("GET", "/core/wechat/template", "").status, 401);
  const auto r = Fetch("GET", "/core/wechat/template", g_.Token(kProject, "alice"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Doc(r.body), Doc(list));

  fake_->Script("/cgi-bin/user/info", {200, R"({"openid":"o1","nickname":"ann"})"});
  // Called directly because no route leads to GetUserInfo.
  EXPECT_EQ(json::TextAt(Account().GetUserInfo(ctx::Context(), kProject, "o1"), "nickname"), "ann");
  const auto asked = fake_->Requests().back();
  EXPECT_EQ(asked.Query("lang"), "zh_CN");
  EXPECT_EQ(asked.Query("openid"), "o1");
  fake_->Script("/cgi-bin/user/info", {500, "down"});
  // A 500 from the profile call itself gets its own code, apart from those of the token request.
  EXPECT_EQ(ThrownBy([&] { Account().GetUserInfo(ctx::Context(), kProject, "o1"); }).code, 120160006);
}

}  // namespace
}  // namespace messaging
