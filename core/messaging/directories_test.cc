// The company directories against the HTTPS fake: tokens cached with their lifetime (a
// DingTalk 0 as 7200 s), token failures as 120190019 inside the user write's 120190008 /
// 120190020, the ids stored by user writes, and no call where a token or id is stored.
#include <gtest/gtest.h>

#include "core/messaging/logic_impl.h"
#include "core/app/testing/messaging_test_support.h"
#include "core/user/reads.h"

namespace messaging {
namespace {

using ::testing_support::Doc;
using testing_support::HttpReply;
using testing_support::kProject;
using testing_support::ThrownBy;

class DirectoriesTest : public testing_support::MessagingFixture {
 protected:
  // The reference cast throws std::bad_cast if the graph offers another implementation, so these
  // tests cannot run against a substitute unnoticed.
  const logic::Directories& Lookups() {
    return dynamic_cast<const logic::Directories&>(*g_.graph->Use<frame::ports::PhoneLookups>());
  }
  // POST "/core/user" by root of a user bound to the directory; the answer.
  http_test::Reply CreateBound(const std::string& id, const char* flag) {
    // `flag` becomes a key of the body, so one helper serves both directories. The phone is fixed,
    // and the tests below expect this number to reach the peer as "mobile".
    return Fetch("POST", "/core/user", g_.Token(kProject, "root"),
                 json::Marshal(json::object{{"id", id}, {"name", id}, {"password", "pass-" + id},
                                            {"phone", "13800000001"}, {flag, true}}));
  }
  // Reads the user through the store, not the HTTP route. The failure test relies on an unknown id
  // giving a document whose "id" reads as empty text.
  json::object Stored(const std::string& id) {
    return entity::UserSchema().FromEntity(g_.graph->Use<user::store::Reads>()->Get(ctx::Context(), kProject, id));
  }
};

TEST_F(DirectoriesTest, DingTalkTokenLifetimeLookupAndUserWrites) {
  fake_->Script("/gettoken", {200, R"({"errcode":0,"errmsg":"ok","access_token":"dt-1","expires_in":0})"});
  // "contactType" is scripted as a number because the lookup checks its kind even though it drops
  // the value.
  fake_->Script("/user/get_by_mobile", {200, R"({"errcode":0,"errmsg":"ok","contactType":0,"userid":"ding-42"})"});

  const auto created = CreateBound("dora", "binddingtalk");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(json::TextAt(Stored("dora"), "dduserid"), "ding-42");
  const auto requests = fake_->Requests();
  // Asserted, not just expected, since the next lines index both entries: the token request first,
  // then the lookup that uses its token.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Query("appkey"), "dk");
  EXPECT_EQ(requests[0].Query("appsecret"), "ds-secret");
  EXPECT_EQ(requests[1].Query("access_token"), "dt-1");
  EXPECT_EQ(requests[1].Query("mobile"), "13800000001");
  EXPECT_EQ(Cached("dingtalk_access_token"), "dt-1");
  // The upper bound is inclusive because no full second may have passed yet; the lower one leaves
  // a slow run almost 200 s.
  const int64_t left = SecondsLeft("dingtalk_access_token");
  EXPECT_GT(left, 7000);  // "expires_in" 0 counts as 7200 s
  EXPECT_LE(left, 7200);

  // The cached token serves the next lookup; a user whose id is stored needs none.
  EXPECT_EQ(Lookups().DingTalkUserID(ctx::Context(), kProject, "13800000002"), "ding-42");
  EXPECT_EQ(fake_->Count("/gettoken"), 1u);
  // Counted after the direct lookup above, so that the comparison covers the PATCH alone. The
  // phone changes while the flag is on, and the stored id still stays "ding-42" without a request.
  const size_t before = fake_->Requests().size();
  const auto updated = Fetch("PATCH", "/core/user/dora", g_.Token(kProject, "root"),
                             R"({"phone":"13900000009","binddingtalk":true})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(fake_->Requests().size(), before);
  EXPECT_EQ(json::TextAt(Stored("dora"), "dduserid"), "ding-42");
}

TEST_F(DirectoriesTest, FailuresAreWrappedAndCacheNothing) {
  // `code` is what the user write answers; `inner` is the code of the directory's own error. An
  // `inner` of 0 marks cases where the token was obtained and the lookup itself was refused.
  // `text` is searched in the direct error only, not in the HTTP answer. An empty `lookup` reply
  // stands where the token failure ends the call before the lookup is sent.
  const struct {
    const char* name;
    const char* flag;
    const char* token_path;
    HttpReply token;
    const char* lookup_path;
    HttpReply lookup;
    int64_t code, inner;
    const char* text;
  } cases[] = {
      {"dingtalk token refused", "binddingtalk", "/gettoken", {200, R"({"errcode":40089,"errmsg":"invalid appkey"})"},
       "/user/get_by_mobile", {}, 120190008, 120190019, "invalid appkey"},
      {"dingtalk token empty", "binddingtalk", "/gettoken", {200, R"({"errcode":0,"access_token":""})"},
       "/user/get_by_mobile", {}, 120190008, 120190019, "access_token不存在或类型错误"},
      {"dingtalk unknown number", "binddingtalk", "/gettoken", {200, R"({"errcode":0,"access_token":"t","expires_in":60})"},
       "/user/get_by_mobile", {200, R"({"errcode":60121,"errmsg":"no such user"})"}, 120190008, 0, "no such user"},
      {"wechat work token without lifetime", "bindwechatee", "/cgi-bin/gettoken",
       {200, R"({"errcode":0,"access_token":"w"})"}, "/cgi-bin/user/getuserid", {}, 120190020, 120190019,
       "expires_in不存在或类型错误"},
      {"wechat work token refused", "bindwechatee", "/cgi-bin/gettoken", {200, R"({"errcode":40013,"errmsg":"bad corp"})"},
       "/cgi-bin/user/getuserid", {}, 120190020, 120190019, "错误代码:40013,错误消息:bad corp"},
      {"wechat work unknown number", "bindwechatee", "/cgi-bin/gettoken",
       {200, R"({"errcode":0,"access_token":"w2","expires_in":7200})"}, "/cgi-bin/user/getuserid",
       {200, R"({"errcode":46004,"errmsg":"mobile not found"})"}, 120190020, 0, "mobile not found"},
      {"wechat work answer no JSON", "bindwechatee", "/cgi-bin/gettoken", {502, "bad gateway"},
       "/cgi-bin/user/getuserid", {}, 120190020, 120190019, "状态502"},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // All cases share one fixture, so a token left by an earlier one would hide the next token
    // failure. For example, "w2" is cached for 7200 s, and without this deletion the 502 case
    // after it would never ask for a token.
    for (const char* name : {"dingtalk_access_token", "wechatee_access_token"}) g_.graph->redis->Del({TokenKey(name)});
    // Each script has to answer repeatedly: a failed token is not cached, so the direct lookup
    // further down requests it again after the user write did.
    fake_->Script(tc.token_path, tc.token);
    fake_->Script(tc.lookup_path, tc.lookup);
    // A fresh id for each case ("bound1", "bound2" and so on) keeps a user stored by one case from
    // affecting the check of another.
    const std::string id = "bound" + std::to_string(++n);
    const auto refused = CreateBound(id, tc.flag);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(Doc(refused.body).at("code"), tc.code) << refused.body;
    // Neither the secret nor a token reaches the answer.
    EXPECT_EQ(refused.body.find("secret"), std::string::npos) << refused.body;
    // The lookup itself: the token failure's code, the peer's message.
    const auto direct = ThrownBy([&] {
      // Comparing with a std::string compares the characters; two `const char*` would compare
      // addresses.
      tc.flag == std::string("binddingtalk") ? Lookups().DingTalkUserID(ctx::Context(), kProject, "1")
                                             : Lookups().WeChatWorkUserID(ctx::Context(), kProject, "1");
    });
    // A refused lookup is a plain std::runtime_error without a business code, which is expected
    // here as -1.
    EXPECT_EQ(direct.code, tc.inner == 0 ? -1 : tc.inner) << direct.text;
    EXPECT_NE(direct.text.find(tc.text), std::string::npos) << direct.text;
    EXPECT_EQ(direct.text.find("secret"), std::string::npos) << direct.text;
    EXPECT_EQ(json::TextAt(Stored(id), "id"), "") << "nothing stored";
    // Only token failures must leave the cache empty. In the other cases the peer gave a good
    // token with a lifetime ("t" for 60 s, "w2" for 7200 s), which is rightly cached although the
    // lookup failed.
    if (tc.inner != 0) {
      EXPECT_FALSE(Cached(tc.flag == std::string("binddingtalk") ? "dingtalk_access_token" : "wechatee_access_token"));
    }
  }
}

TEST_F(DirectoriesTest, WeChatWorkLookupPostsTheMobileWithTheCachedToken) {
  // Seeding the cache makes a token request needless, which is why "/cgi-bin/gettoken" is not
  // scripted and exactly one request is expected below.
  g_.graph->redis->Set(TokenKey("wechatee_access_token"), "cached-w", std::chrono::seconds(600));
  fake_->Script("/cgi-bin/user/getuserid", {200, R"({"errcode":0,"errmsg":"ok","userid":"ww-7"})"});
  ASSERT_EQ(CreateBound("wendy", "bindwechatee").status, 200);
  EXPECT_EQ(json::TextAt(Stored("wendy"), "wechateeuserid"), "ww-7");
  ASSERT_EQ(fake_->Requests().size(), 1u);
  const auto r = fake_->Requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.Query("access_token"), "cached-w");
  // Here the mobile travels in the JSON body and only the token in the query, whereas the DingTalk
  // lookup puts both in the query.
  EXPECT_EQ(Doc(r.body), (json::object{{"mobile", "13800000001"}}));
}

// A peer whose certificate another CA signed fails the call: nothing is trusted but the
// system store and the configured bundle.
class ForeignCertificateTest : public testing_support::MessagingFixture {
 protected:
  void ConfigureMore(settings::Messaging& m) override {
    // The server has to be running before its address can go into the settings, and it is kept as
    // a member so that it still listens when the test calls it.
    foreign_ = std::make_unique<platform::fakes::FakeHttpServer>(other_.IssueLoopback());
    // A complete, valid token answer, so that the certificate is the only thing left that can fail
    // the call.
    foreign_->Script("/gettoken", {200, R"({"errcode":0,"access_token":"t","expires_in":60})"});
    m.dingtalk_url = foreign_->base_url();
  }
  // Declared before `foreign_`, so it is built before the server that uses its certificate and
  // destroyed after it.
  platform::fakes::TestCa other_{"foreign ca"};
  std::unique_ptr<platform::fakes::FakeHttpServer> foreign_;
};

TEST_F(ForeignCertificateTest, FailsTheCall) {
  const auto& lookups = *g_.graph->Use<frame::ports::PhoneLookups>();
  const auto thrown = ThrownBy([&] { lookups.DingTalkUserID(ctx::Context(), kProject, "1"); });
  EXPECT_EQ(thrown.code, 120190019);
  // The error names the path but must not carry the query, where the application secret travels.
  EXPECT_NE(thrown.text.find("/gettoken"), std::string::npos) << thrown.text;
  EXPECT_EQ(thrown.text.find("ds-secret"), std::string::npos) << thrown.text;
  // Zero requests show that the connection was given up before the secret was sent, not after an
  // answer came back.
  EXPECT_EQ(foreign_->Count("/gettoken"), 0u);
}

}  // namespace
}  // namespace messaging
