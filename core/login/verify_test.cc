// The credential test over real users: failure counts per account, address and console,
// the lock and its end, the account-wide rule, the refusals of users who may not log in, and the stored password forms.
#include <gtest/gtest.h>

#include "core/login/login_test_support.h"
#include "lib/crypto/password.h"
#include "lib/util/time_text.h"

namespace login::testing {
namespace {

using util::timex::GetFormatTimeSpanString;

struct Outcome {
  int64_t code = 0;
  json::value data;
};

class VerifyTest : public LoginTest {
 protected:
  Outcome Try(const logic::Client& client, const std::string& name, const std::string& password,
              const Instance* at = nullptr) {
    const json::object body{{"username", name}, {"password", password}};
    try {
      (at ? *at : main_).auth->Verify(c_, project_, client, body);
      return {};
    } catch (const errors::ResponseError& e) {
      return {e.code(), e.data()};
    }
  }
  static logic::Client Browser(std::string agent = "ua-1", std::vector<std::string> path = {},
                               std::string address = "10.1.1.1") {
    logic::Client c;
    c.address = std::move(address);
    c.user_agent = std::move(agent);
    c.access_path = std::move(path);
    return c;
  }
};

TEST_P(VerifyTest, CountsLocksAndFreshStartPerAccountAndConsole) {
  SaveUser(Doc(R"({"id":"u1","name":"alice","password":"right"})"));
  SaveSettings(Doc(R"({"notShowCode":true,"errorLogin":{"count":3,"duration":{"time":300}},
                       "errorLoginAdmin":{"count":2,"duration":{"time":0}}})"));
  const auto front = Browser(), other = Browser("ua-2"), admin = Browser("ua-1", {"admin"}),
             elsewhere = Browser("ua-1", {}, "10.2.2.2");
  const std::string five = GetFormatTimeSpanString(300);
  struct Step {
    const char* what;
    logic::Client client;
    const char* password;
    int64_t advance;
    int64_t code;
    json::value data;
  } steps[] = {
      {"first wrong", front, "x", 0, 120020005, json::object{{"count", 2}, {"time", five}}},
      {"second wrong", front, "x", 0, 120020005, json::object{{"count", 1}, {"time", five}}},
      {"third wrong locks", front, "x", 0, 120020004, json::object{{"time", five}}},
      {"right while locked", front, "right", 100, 120020004, json::object{{"time", GetFormatTimeSpanString(200)}}},
      {"the address is locked whatever the User-Agent", other, "right", 0, 120020004,
       json::object{{"time", GetFormatTimeSpanString(200)}}},
      {"another address is not", elsewhere, "right", 0, 0, nullptr},
      // The management console counts apart; a lock length of 0 locks 60 s, the warnings
      // before it carry an empty span.
      {"admin wrong", admin, "x", 0, 120020005, json::object{{"count", 1}, {"time", ""}}},
      {"admin locks 60 s", admin, "x", 0, 120020004, json::object{{"time", GetFormatTimeSpanString(60)}}},
      {"after the front lock", front, "x", 201, 120020005, json::object{{"count", 2}, {"time", five}}},
      {"then right", front, "right", 0, 0, nullptr},
  };
  for (const auto& s : steps) {
    Advance(s.advance);
    const Outcome got = Try(s.client, "alice", s.password);
    EXPECT_EQ(got.code, s.code) << s.what;
    if (s.code != 0) {
      EXPECT_EQ(got.data, s.data) << s.what;
    }
  }
}

TEST_P(VerifyTest, ALockHoldsForAnotherInstanceAndTheForwardedHeaderOfAnUntrustedPeerOnly) {
  SaveUser(Doc(R"({"id":"u1","name":"alice","password":"right"})"));
  SaveSettings(Doc(R"({"notShowCode":true,"errorLogin":{"count":1,"duration":{"time":300}}})"));
  EXPECT_EQ(CodeOf(LoginAs("alice", "x", {"User-Agent: ua"})), 120020004);
  // A second instance (or this one restarted) sees the same count.
  const Instance second = Start();
  EXPECT_EQ(CodeOf(LoginAs("alice", "right", {"User-Agent: ua"}, &second)), 120020004);
  // A header the caller wrote itself does not make it a new client...
  EXPECT_EQ(CodeOf(LoginAs("alice", "right", {"User-Agent: ua", "X-Forwarded-For: 9.9.9.9"})), 120020004);
  // ...but behind a trusted proxy the forwarded address is the client: the account is
  // locked for the address that failed, not for the one behind the proxy.
  const Instance proxied = Start({"127.0.0.1"});
  EXPECT_EQ(CodeOf(LoginAs("alice", "right", {"User-Agent: ua", "X-Forwarded-For: 9.9.9.9"}, &proxied)), 0);
  EXPECT_EQ(CodeOf(LoginAs("alice", "right", {"User-Agent: ua"}, &proxied)), 120020004);
}

// Without a count in the project's settings the service's limit applies; a client that
// changes its User-Agent at every try is still one account's guesser, on either console.
TEST_P(VerifyTest, GuessingStopsPerAccountWhateverTheUserAgent) {
  SaveUser(Doc(R"({"id":"u1","name":"alice","password":"right"})"));
  SaveSettings(Doc(R"({"notShowCode":true})"));
  for (const std::vector<std::string>& path : {std::vector<std::string>{}, std::vector<std::string>{"admin"}}) {
    SCOPED_TRACE(path.empty() ? "front console" : "management console");
    for (int i = 1; i < 10; ++i) {
      EXPECT_EQ(Try(Browser("ua-" + std::to_string(i), path), "alice", "x").code, 120020024) << i;
    }
    EXPECT_EQ(Try(Browser("ua-10", path), "alice", "x").code, 120020004) << "the tenth failure locks";
    EXPECT_EQ(Try(Browser("ua-fresh", path), "alice", "right").code, 120020004);
  }
  Advance(901);
  EXPECT_EQ(Try(Browser("ua-later"), "alice", "right").code, 0) << "the lock ends after 15 minutes";
  // Keys of invented clients stay bounded: one per try before the lock, none after it.
  for (int i = 0; i < 20; ++i) Try(Browser("spam-" + std::to_string(i)), "nobody", "x");
  const auto keys = redis_->Do({"KEYS", project_ + ":loginError*"});
  EXPECT_LE(keys.elements.size(), 22u);
}

// The password check of a signed-in user (the own-password route) is one more way to guess
// the account's password: it counts with the logins, and the lock holds for both.
TEST_P(VerifyTest, PasswordChecksOfASignedInUserCountWithTheLogins) {
  SaveUser(Doc(R"({"id":"u1","name":"alice","password":"right"})"));
  SaveSettings(Doc(R"({"notShowCode":true})"));
  const auto check = [&](const std::string& typed) -> Outcome {
    entity::Row user;
    client_->FindByID(c_, project_, "user", "u1", &user, &entity::UserSchemaNoStruct().Table());
    try {
      return {main_.auth->CheckPassword(c_, project_, user, {}, typed, "10.1.1.1") ? 0 : 1, nullptr};
    } catch (const errors::ResponseError& e) {
      return {e.code(), e.data()};
    }
  };
  EXPECT_EQ(check("right").code, 0);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Try(Browser("ua-" + std::to_string(i)), "alice", "x").code, 120020024) << i;
  for (int i = 6; i < 10; ++i) EXPECT_EQ(check("x").code, 1) << i;
  EXPECT_EQ(check("x").code, 120020004) << "the tenth failure, of either kind, locks";
  EXPECT_EQ(check("right").code, 120020004);
  EXPECT_EQ(Try(Browser(), "alice", "right").code, 120020004);
  Advance(901);
  EXPECT_EQ(check("right").code, 0);
  EXPECT_EQ(Try(Browser(), "alice", "right").code, 0);
}

// Anyone may type wrong passwords for an account: ten from one address lock it there
// only. Past the account-wide count every client answers a captcha on the front console
// and the management console waits, longer with more failures, yet the right password
// passes, from an address that failed too.
TEST_P(VerifyTest, NobodyLocksAnAccountForItsOtherClients) {
  lock_.account_count = 20;
  const Instance limited = Start();
  SaveUser(Doc(R"({"id":"u1","name":"alice","password":"right"})"));
  SaveSettings(Doc(R"({"notShowCode":true})"));
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(Try(Browser("ua-" + std::to_string(i)), "alice", "x", &limited).code, i < 10 ? 120020024 : 120020004)
        << i;
  }
  EXPECT_EQ(Try(Browser("ua-x", {}, "10.1.1.1"), "alice", "right", &limited).code, 120020004);
  EXPECT_EQ(Try(Browser("ua-x", {}, "10.9.9.9"), "alice", "right", &limited).code, 0) << "another address";
  // Ten more addresses, nine failures each: 100 failures of the account, no lock.
  for (int a = 0; a < 10; ++a) {
    for (int i = 0; i < 9; ++i) Try(Browser("ua", {}, "10.3.0." + std::to_string(a)), "alice", "x", &limited);
  }
  EXPECT_TRUE(pauses_.empty()) << "the front console asks a captcha rather than wait";
  logic::Client fresh = Browser("ua", {}, "10.4.4.4");
  EXPECT_EQ(Try(fresh, "alice", "right", &limited).code, 120020012) << "a captcha first, even for the right one";
  fresh.captcha_answered = true;
  EXPECT_EQ(Try(fresh, "alice", "right", &limited).code, 0);
  const logic::Client console = Browser("ua", {"admin"}, "10.5.5.5");
  for (int i = 0; i < 25; ++i) Try(console, "alice", i % 9 == 8 ? "right" : "x", &limited);
  EXPECT_EQ(Try(console, "alice", "right", &limited).code, 0) << "the management console waits, never locks";
  ASSERT_FALSE(pauses_.empty());
  EXPECT_LT(pauses_.front(), pauses_.back()) << "the wait grows";
  EXPECT_LE(pauses_.back(), std::chrono::seconds(3));
}

TEST_P(VerifyTest, RefusalsOfUsersThatMayNotLogIn) {
  SaveSettings(Doc(R"({"notShowCode":true,"userExpand":{"noRepeatPwd":true}})"));
  SaveRole(Doc(R"({"id":"r-off","name":"停用角色","disabled":true})"));
  SaveRole(Doc(R"({"id":"r-on","name":"角色","disabled":false})"));
  struct Case {
    const char* user;
    std::vector<std::string> roles;
    int64_t code;
  } cases[] = {
      {R"({"id":"a","name":"a","password":"pw","disabled":true})", {}, 120020006},
      {R"({"id":"b","name":"b","password":"pw","status":"close"})", {}, 120020026},
      {R"({"id":"c","name":"c","password":"pw","status":"sleep"})", {}, 120020025},
      // Creation sets "active": a disabled user stays refused whatever the status.
      {R"({"id":"d","name":"d","password":"pw","status":"active","disabled":true})", {}, 120020006},
      {R"({"id":"d2","name":"d2","password":"pw","status":"active","disabled":false})", {}, 0},
      {R"({"id":"e","name":"e","password":"pw","examineFinal":"needExecute","examineType":"add"})", {}, 120020028},
      {R"({"id":"f","name":"f","password":"pw"})", {"r-on", "r-off"}, 120020007},
      {R"({"id":"g","name":"g","password":"pw","oldPwdList":["older","pw"]})", {}, 120020029},
      {R"({"id":"h","name":"h","password":"pw"})", {"r-on"}, 0},
  };
  for (const auto& k : cases) {
    const json::object doc = Doc(k.user);
    SaveUser(doc, k.roles);
    EXPECT_EQ(Try(Browser(), std::string(doc.at("name").as_string()), "pw").code, k.code) << k.user;
  }
  EXPECT_EQ(Try(Browser(), "nobody", "pw").code, 120020030);
  const json::object no_name{{"password", "pw"}};
  EXPECT_THROW(
      {
        try {
          main_.auth->Verify(c_, project_, Browser(), no_name);
        } catch (const errors::ResponseError& e) {
          EXPECT_EQ(e.code(), 120020002);
          EXPECT_EQ(e.field(), "username");
          throw;
        }
      },
      errors::ResponseError);
}

TEST_P(VerifyTest, NoCountingAnswersWrongPasswordAndTheHistoryRefusalNamesTheUser) {
  SaveSettings(Doc(R"({"notShowCode":true,"userExpand":{"noRepeatPwd":true}})"));
  SaveUser(Doc(R"({"id":"u1","name":"alice","password":"pw","oldPwdList":["pw"]})"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Try(Browser(), "alice", "x").code, 120020024);
  EXPECT_EQ(CodeOf(LoginAs("alice", "pw")), 120020029);
  EXPECT_EQ(CountLogs("登录失败"), 1);
}

TEST_P(VerifyTest, LegacyPasswordsLogInOnceAndAreStoredAsHashes) {
  SaveSettings(Doc(R"({"notShowCode":true})"));
  const std::string sha1 = "7c4a8d09ca3762af61e59520943dc26494f8941b";  // of "123456"
  SaveUser(Doc(R"({"id":"clear","name":"clear","password":"123456"})"));
  SaveUser(Doc(R"({"id":"digest","name":"digest","password":")" + sha1 + R"("})"));
  // The digest typed as the password is not the password.
  EXPECT_EQ(Try(Browser(), "digest", sha1).code, 120020024);
  for (const char* id : {"clear", "digest"}) {
    EXPECT_EQ(Try(Browser(), id, "123456").code, 0) << id;
    const std::string stored = StoredUser(id).Text("password");
    EXPECT_TRUE(crypto::IsPasswordHash(stored)) << id << ": " << stored;
    EXPECT_TRUE(crypto::VerifyPassword(stored, "123456")) << id;
    EXPECT_EQ(Try(Browser(), id, "123456").code, 0) << id << " with its new hash";
  }
}

LOGIN_INSTANTIATE(VerifyTest);

}  // namespace
}  // namespace login::testing
