// Login, refresh, logout, application and tenant tokens, the profile and the language
// list over the routes.
#include <gtest/gtest.h>

#include "core/auth/logic.h"
#include "core/login/login_test_support.h"
#include "lib/auth/session_marks.h"
#include "lib/crypto/password.h"
#include "lib/entity/credential.h"

namespace login::testing {
namespace {

// Sends requests to running service instances over HTTP and checks both the answer and what it
// left in Redis, the database, the operation log and the recorded flows. SetUp stores the user
// alice (u1) with the role r1; tests that depend on settings write their own settings row and move
// the shared clock with Advance instead of waiting. Errors are compared by business code through
// CodeOf, where 0 is a success. Further instances share the database and Redis with the first, so
// what one writes the others must honour.
class LoginRoutesTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // Without a database client the base has set nothing up, and the rows below could not be
    // saved.
    if (!client_) return;
    SaveUser(Doc(R"({"id":"u1","name":"alice","password":"pw"})"), {"r1"});
    SaveRole(Doc(R"({"id":"r1","name":"operator"})"));
  }
  // A login from a browser with its fingerprint.
  http_test::Reply Browser(const std::string& fingerprint, std::vector<std::string> more = {}) {
    more.push_back("X-Fingerprint: " + fingerprint);
    // The user agent is fixed, so the fingerprint alone tells two browsers apart. The two together
    // form the key of the limit entry, "b1|ua" for the fingerprint b1.
    more.push_back("User-Agent: ua");
    return LoginAs("alice", "pw", more);
  }
  // Reads the map straight from Redis, past the service. It goes from holder to expiry in Unix
  // seconds: the holder is a browser in a user's map and a user id in a role's map.
  auth::store::LimitMap Limits(auth::store::LimitFamily family, const std::string& id) {
    return auth::store::LoginLimit(redis_).Get(family, project_, id);
  }
  static std::string TokenOf(const http_test::Reply& r) { return std::string(Doc(r.body).at("token").as_string()); }
};

TEST_P(LoginRoutesTest, ALoginAnswersItsTokenAndStoresItsResult) {
  SaveSettings(Doc(R"({"loginDuration":{"time":3600},"noOpExpire":600})"));
  // Taken before the login so that the expiry can be bracketed although real time passes. With
  // before at 1000 and the checks run at 1001, an expiry from 4600 to 4601 is accepted.
  const int64_t before = NowUnix();
  // Only the difference counts, so reads made before the login do not matter.
  const int reads = settings_reads_->reads.load();
  auto r = LoginAs("alice", "pw", {"X-Forwarded-For: 7.7.7.7, 8.8.8.8"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(settings_reads_->reads.load() - reads, 1) << "the password check and the session share one read";
  const json::object result = Doc(r.body);
  EXPECT_EQ(r.Header("token"), result.at("token").as_string().c_str());
  EXPECT_EQ(result.at("token"), json::value("Bearer " + std::string(result.at("accessToken").as_string())));
  EXPECT_EQ(result.at("userId"), "u1");
  EXPECT_EQ(result.at("isAdmin"), false);
  EXPECT_EQ(result.at("isFirstLogin"), false);
  EXPECT_EQ(result.at("username"), "alice");
  const int64_t expires = result.at("expiresAt").to_number<int64_t>();
  EXPECT_GE(expires, before + 3600);
  EXPECT_LE(expires, NowUnix() + 3600);
  // The session is kept in the hash "{project}/login" under the user's id, not under the name
  // typed.
  const auto stored = redis_->HGet(project_ + "/login", "u1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(Doc(*stored).at("accessToken"), result.at("accessToken"));
  const auto* deadline = std::get_if<entity::Time>(&StoredUser("u1").Get("noOpTimeouttime"));
  ASSERT_NE(deadline, nullptr);
  EXPECT_GE(deadline->Unix(), before + 600);
  EXPECT_EQ(CountLogs("登录成功"), 1);
  // The flow starts on a thread of its own and may come after the answer, so the test waits for
  // it.
  const auto flows = flows_->WaitFor(1);
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].at("user"), "u1");
  EXPECT_EQ(flows[0].at("remoteAddr"), "127.0.0.1") << "the forwarded address of an untrusted peer is not believed";
  const Instance proxied = Start({"127.0.0.1"});
  ASSERT_EQ(LoginAs("alice", "pw", {"X-Forwarded-For: 7.7.7.7, 8.8.8.8"}, &proxied).status, 200);
  const auto both = flows_->WaitFor(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].at("remoteAddr"), "8.8.8.8") << "behind a trusted proxy: the address it forwarded";
}

// The login log's HTML holds what the client typed as text, never as markup.
TEST_P(LoginRoutesTest, TheLoginLogEscapesTheTypedName) {
  SaveSettings(Doc(R"({"notShowCode":true})"));
  // No user has this name, so the login fails and the entry is of the type "登录失败".
  EXPECT_EQ(CodeOf(LoginAs("<img src=x onerror=alert(1)>", "pw")), 120020030);
  db::QueryOption q;
  q.filter = json::object{{"type", "登录失败"}};
  // The pattern stops before the bracket of "alert(1)", because an open bracket would start a
  // group in a regular expression.
  q.filter["diff"] = json::object{{"$regex", "&lt;img src=x onerror=alert"}};
  EXPECT_EQ(client_->Count(c_, project_, "log", q, &entity::LogSchema().Table()), 1);
  // The entry's own markup begins with "<span", so "<img" could only come from the typed name.
  q.filter["diff"] = json::object{{"$regex", "<img"}};
  EXPECT_EQ(client_->Count(c_, project_, "log", q, &entity::LogSchema().Table()), 0);
}

// Walks one user through a limit of two browsers. The steps share the map in Redis, so each relies
// on the entries the ones before it left, and their order matters.
TEST_P(LoginRoutesTest, SimultaneousLoginsPerUser) {
  SaveSettings(Doc(R"({"loginLimit":{"type":"limit","count":2}})"));
  using F = auth::store::LimitFamily;
  // advance is the number of seconds the clock moves before the login; code and entries are the
  // answer and the size of the map expected after it. An entry lives 7200 seconds, so moving by
  // 7201 puts b1 and b2 one second past their end and leaves b3 alone in the map.
  struct Step {
    const char* fingerprint;
    int64_t advance;
    int64_t code;
    size_t entries;
  } steps[] = {
      {"b1", 0, 0, 1}, {"b2", 0, 0, 2},
      {"b3", 0, 120020013, 2},  // refused, nothing written
      {"b1", 0, 0, 2},          // a browser again replaces its own entry
      {"b3", 7201, 0, 1},       // the older entries expired and are dropped
  };
  for (const auto& s : steps) {
    Advance(s.advance);
    auto r = Browser(s.fingerprint);
    EXPECT_EQ(CodeOf(r), s.code) << s.fingerprint << " " << r.body;
    EXPECT_EQ(Limits(F::kFront, "u1").size(), s.entries) << s.fingerprint;
  }
  // Undoes the move of the last step, so the rest runs at the real time again.
  Advance(-7201);
  Browser("b1");
  Browser("b2");
  // Both places are taken by now, so b4 would be the third: the message names 3 against the limit
  // of 2.
  auto refused = Browser("b4");
  EXPECT_NE(refused.body.find("当前为(3),最大限制为(2)"), std::string::npos) << refused.body;
  // Service requests of a verified service caller and the root user are not limited.
  SaveUser(Doc(R"({"id":"root","name":"root","password":"pw"})"));
  EXPECT_EQ(CodeOf(LoginAs("root", "pw", {"X-Fingerprint: b5", "User-Agent: ua"})), 0);
  // The root user sent a fingerprint and still has no entry: being exempt means not being
  // recorded, not merely being let in.
  EXPECT_EQ(Limits(F::kFront, "root").size(), 0u);
  // Without a fingerprint the limit does not apply.
  EXPECT_EQ(CodeOf(LoginAs("alice", "pw")), 0);
}

TEST_P(LoginRoutesTest, RoleLimitsAndConsoleRightsHoldNoPlaceWhenRefused) {
  using F = auth::store::LimitFamily;
  // A global count of 0 leaves no place at all, so even the first user of the role is refused.
  SaveSettings(Doc(R"({"userExpand":{"roleLoginLimit":{"enable":true,"globalSetting":{"count":0}}}})"));
  auto full = LoginAs("alice", "pw");
  EXPECT_EQ(full.status, 400);
  EXPECT_NE(full.body.find("抱歉，当前角色在线人数已达到最大限制"), std::string::npos) << full.body;

  SaveSettings(Doc(R"({"loginLimit":{"type":"limit","count":5},"userExpand":{"roleLoginLimit":{"enable":true,
                        "globalSetting":{"count":1}}}})"));
  EXPECT_EQ(CodeOf(Browser("b1")), 0);
  // The role's map is keyed by user, so alice fills the single place whatever browser she uses.
  EXPECT_EQ(Limits(F::kRole, "r1").size(), 1u);
  SaveUser(Doc(R"({"id":"u2","name":"bob","password":"pw"})"), {"r1"});
  // Bob sends no fingerprint, so the limit on browsers cannot be what refuses him; only the role's
  // can.
  EXPECT_EQ(LoginAs("bob", "pw").status, 400) << "the role holds one user";

  // A user the console refuses takes no place in either limit.
  SaveUser(Doc(R"({"id":"u3","name":"carol","password":"pw","permission":["front.disable"]})"), {"r2"});
  SaveUser(Doc(R"({"id":"u4","name":"dave","password":"pw","permission":["admin.disable"]})"), {"r2"});
  SaveRole(Doc(R"({"id":"r2","name":"guest"})"));
  // Without X-Access-Path a login is one to the front console, which carol may not use. Dave is
  // barred from the admin console and so asks for that one.
  EXPECT_EQ(CodeOf(LoginAs("carol", "pw", {"X-Fingerprint: c", "User-Agent: ua"})), 120220032);
  EXPECT_EQ(CodeOf(LoginAs("dave", "pw", {"X-Fingerprint: d", "User-Agent: ua", "X-Access-Path: admin"})),
            120220033);
  // The maps are read before the next login, since a successful one would fill the role's map
  // itself.
  EXPECT_TRUE(Limits(F::kRole, "r2").empty());
  EXPECT_TRUE(Limits(F::kFront, "u3").empty());
  EXPECT_TRUE(Limits(F::kAdmin, "u4").empty());
  // Carol is barred from the front only. The role r2 also holds one user at most, so this login
  // would fail had dave's refused one kept a place.
  EXPECT_EQ(CodeOf(LoginAs("carol", "pw", {"X-Fingerprint: c", "User-Agent: ua", "X-Access-Path: admin"})), 0);
}

TEST_P(LoginRoutesTest, RefreshRenewsAndEndsTheReplacedToken) {
  // The two lifetimes differ on purpose: 600 seconds for the token, 7200 for the limit entry. With
  // a count of 1 the refresh must also reuse the place its own browser holds.
  SaveSettings(Doc(R"({"loginDuration":{"time":600},"loginLimit":{"type":"limit","count":1}})"));
  auto login = Browser("b1");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = TokenOf(login);
  Advance(5);  // a token of another second is another text
  // Sends the fingerprint and user agent of the login, so the refresh finds the entry "b1|ua" and
  // not a second browser.
  auto refreshed = Call({"POST", "/core/auth/login/refresh-token", "", {"Authorization: " + token,
                                                                          "X-Fingerprint: b1", "User-Agent: ua"}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  const json::object info = Doc(refreshed.body);
  EXPECT_EQ(info.at("userId"), "u1");
  // The new lifetime counts from the refresh, not from the login: a login at 1000 ends at 1600, a
  // refresh at 1005 moves that to 1605.
  EXPECT_EQ(info.at("expiresAt").to_number<int64_t>(), NowUnix() + 600);
  // The entry follows the 7200 of jwt_.expired, not the project's login duration.
  EXPECT_EQ(Limits(auth::store::LimitFamily::kFront, "u1").at("b1|ua"), NowUnix() + 7200) << "renewed";
  const std::string fresh = "Bearer " + std::string(info.at("accessToken").as_string());
  // The replaced token must fail on the refresh route as well as on an ordinary one. The method is
  // picked from the end of the path, as only the profile is read with GET.
  for (const std::string path : {"/core/auth/login/refresh-token", "/core/auth/user"}) {
    auto old = Call({path.ends_with("user") ? "GET" : "POST", path, "", {"Authorization: " + token}});
    EXPECT_EQ(old.status, 401) << path;
    EXPECT_EQ(CodeOf(old), 100010002) << path;
  }
  EXPECT_EQ(Call({"GET", "/core/auth/user", "", {"Authorization: " + fresh}}).status, 200);

  // Only project tokens of this project are refreshed.
  const auto other = tokens_->GenerateToken({"project"}, "elsewhere", "u1");
  // Each of the two tokens breaks one condition: the first is a project token of another project,
  // the second belongs to this project but is a tenant token.
  const auto tenant = tokens_->GenerateToken({"vsk"}, project_, "u1");
  for (const auto& t : {other, tenant}) {
    auto r = Call({"POST", "/core/auth/login/refresh-token", "", {"Authorization: " + t.AuthorizationValue()}});
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(CodeOf(r), 100010002);
  }
}

// What a password change, disabling, closing or deletion does to the user's sessions: the
// next request with a token issued before is refused on every instance, a new login's
// token is honoured.
TEST_P(LoginRoutesTest, EndedSessionsRefuseTheNextRequestOnEveryInstance) {
  SaveSettings(Doc(R"({"notShowCode":true})"));
  // Started before the login, so it can be seen to accept the token before it has to refuse it.
  const Instance second = Start();
  auto login = Browser("b1");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = TokenOf(login);
  const auto user_info = [&](const Instance& at, const std::string& t) {
    return Call(at, {"GET", "/core/auth/user", "", {"Authorization: " + t}});
  };
  // Both instances accept the token first; the later refusals can then only come from the ended
  // session.
  ASSERT_EQ(user_info(main_, token).status, 200);
  ASSERT_EQ(user_info(second, token).status, 200);

  // Written directly to Redis without telling either instance, so each has to find the mark there
  // on its next request.
  auth::SessionMarks(redis_).EndSessions(project_, "u1");
  // The cast gives both pointers one type, which the braced list needs: main_ is not const here,
  // second is.
  for (const Instance* at : {static_cast<const Instance*>(&main_), &second}) {
    const auto refused = user_info(*at, token);
    EXPECT_EQ(refused.status, 401) << refused.body;
    EXPECT_EQ(CodeOf(refused), 100010002);
    const auto refresh = Call(*at, {"POST", "/core/auth/login/refresh-token", "", {"Authorization: " + token}});
    EXPECT_EQ(CodeOf(refresh), 100010002) << "an ended token cannot be renewed";
  }
  // Logs in on one instance and uses the token on the other: the mark must end earlier tokens
  // without shutting out later ones.
  auto again = LoginAs("alice", "pw", {}, &second);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(user_info(main_, TokenOf(again)).status, 200);
}

TEST_P(LoginRoutesTest, LogoutEndsTheTokenAndFreesRolePlacesOnlyUnderRoleLimits) {
  using F = auth::store::LimitFamily;
  SaveSettings(Doc(R"({"userExpand":{"roleLoginLimit":{"enable":true,"globalSetting":{"count":3}}}})"));
  const std::string token = TokenOf(LoginAs("alice", "pw"));
  // A login without a fingerprint still takes a place in the role, because that map counts users.
  EXPECT_EQ(Limits(F::kRole, "r1").count("u1"), 1u);
  auto out = Call({"GET", "/core/auth/logout", "", {"Authorization: " + token}});
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(Doc(out.body), Doc(R"({"status":"OK"})"));
  EXPECT_EQ(Limits(F::kRole, "r1").count("u1"), 0u);
  EXPECT_EQ(CountLogs("用户登出"), 1);
  // A refused second logout must not write another entry either; the count of two at the end
  // depends on that.
  for (const char* path : {"/core/auth/logout", "/core/auth/user"}) {
    auto again = Call({"GET", path, "", {"Authorization: " + token}});
    EXPECT_EQ(again.status, 401) << path;
    EXPECT_EQ(CodeOf(again), 100010002) << path;
  }

  // Without role limits the role maps stay as they are; an unknown user logs out quietly.
  auth::store::LoginLimit(redis_).TriggerUpdate(F::kRole, project_, "r1", {{"u1", NowUnix() + 100}});
  // The place put into the role's map by hand must survive a logout once the settings no longer
  // limit roles.
  SaveSettings(Doc(R"({})"));
  // A token issued in the same second would have the same text as the one just logged out, and
  // would be refused with it.
  Advance(1);
  const std::string second = TokenOf(LoginAs("alice", "pw"));
  EXPECT_EQ(Call({"GET", "/core/auth/logout", "", {"Authorization: " + second}}).status, 200);
  EXPECT_EQ(Limits(F::kRole, "r1").count("u1"), 1u);
  // The token is valid but no user row belongs to it. The logout answers 200 and leaves no entry,
  // so the count below is alice's two.
  const auto ghost = tokens_->GenerateToken({"project"}, project_, "ghost");
  EXPECT_EQ(Call({"GET", "/core/auth/logout", "", {"Authorization: " + ghost.AuthorizationValue()}}).status, 200);
  EXPECT_EQ(CountLogs("用户登出"), 2);
}

TEST_P(LoginRoutesTest, ApplicationAndTenantTokens) {
  // Set before Start, which hands the key to the instance it builds; main_ was started without
  // one.
  credential_key_ = std::make_shared<entity::CredentialKey>("login-test-credentials");
  const Instance keyed = Start();
  // One application is saved with its secret in clear, the next with it encrypted under the key.
  // Both must be able to fetch a token.
  SaveUser(Doc(R"({"id":"app1","name":"key-clear","type":"app","password":"secret-1"})"));
  SaveUser(json::object{{"id", "app2"}, {"name", "key-sealed"}, {"type", "app"},
                        {"password", credential_key_->Encrypt("secret-2")}});
  SaveSettings(Doc(R"({"loginDuration":{"time":3600}})"));
  struct Case {
    const char* key;
    const char* secret;
    int64_t code;
  } cases[] = {
      {"key-clear", "secret-1", 0}, {"key-sealed", "secret-2", 0}, {"key-sealed", "secret-1", 120020008},
      {"alice", "pw", 120020008},  // a regular user is no application
      {"key-clear", "", 120020008},
  };
  // The one wrong secret for key-sealed in this table also counts towards the lock tested further
  // down.
  for (const auto& k : cases) {
    auto r = Call(keyed, {"GET", std::string("/core/auth/token?appkey=") + k.key + "&appsecret=" + k.secret});
    EXPECT_EQ(CodeOf(r), k.code) << k.key << " " << r.body;
    if (k.code != 0) continue;
    const json::object answer = Doc(r.body);
    // This value does not follow the login duration; expiresAt below does, at 3600 seconds from
    // now.
    EXPECT_EQ(answer.at("expires").to_number<int64_t>(), 31536000000000000);
    EXPECT_EQ(r.Header("token"), answer.at("token").as_string().c_str());
    // Real time passes between issuing and checking, so a few seconds of difference are allowed.
    EXPECT_NEAR(double(answer.at("expiresAt").to_number<int64_t>()), double(NowUnix() + 3600), 5);
    // The session is filed under the application's user id, not under the key it logged in with.
    const auto session = redis_->HGet(project_ + "/login", k.key == std::string("key-clear") ? "app1" : "app2");
    ASSERT_TRUE(session);
    EXPECT_EQ(Doc(*session).at("isApp"), true);
  }
  const json::object grpc = keyed.auth->GetToken(c_, project_, "key-clear", "secret-1", "");
  EXPECT_EQ(grpc.at("expires").to_number<int64_t>(), 31536000000000000);
  // Caught by hand because the text matters, and EXPECT_THROW would check only the type.
  try {
    keyed.auth->GetToken(c_, "", "key-clear", "secret-1", "");
    ADD_FAILURE() << "no project";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "无项目信息");
  }
  // Wrong secrets lock the application for the address they came from (one was counted
  // above), not for its other callers: the gRPC GetToken still gets a token.
  SaveSettings(Doc(R"({"errorLogin":{"count":3,"duration":{"time":300}}})"));
  // The second wrong secret. The next guess is the third and reaches the count of 3, so the answer
  // changes to the lock's code, and after that even the right secret is refused.
  EXPECT_EQ(CodeOf(Call(keyed, {"GET", "/core/auth/token?appkey=key-sealed&appsecret=guess"})), 120020008);
  EXPECT_EQ(CodeOf(Call(keyed, {"GET", "/core/auth/token?appkey=key-sealed&appsecret=guess"})), 120020004);
  EXPECT_EQ(CodeOf(Call(keyed, {"GET", "/core/auth/token?appkey=key-sealed&appsecret=secret-2"})), 120020004);
  EXPECT_TRUE(keyed.auth->GetToken(c_, project_, "key-sealed", "secret-2", "").contains("token"));

  // The tenant exchange: only tenant tokens, only projects with single sign-on.
  const std::string body = json::Marshal(json::object{
      {"portalToken", tokens_->GenerateToken({"vsk"}, project_, "someone").GetAccessToken()}});
  // The tenant token itself is acceptable, so what refuses this call is the project, which main_
  // does not list with single sign-on.
  EXPECT_EQ(CodeOf(Call({"POST", "/core/auth/project/token", body})), 120020027);
  // Lists the test's own project with single sign-on, so the same body passes on the instance
  // built with it.
  class Sso : public frame::Projects {
   public:
    explicit Sso(std::string id) : id_(std::move(id)) {}
    std::vector<json::object> List(const ctx::Context&) const override {
      return {json::object{{"id", id_}, {"hasSSO", true}}};
    }
    std::string id_;
  };
  const Instance sso = Start({}, std::make_shared<Sso>(project_));
  // The exchange answers a session of the root user, although the tenant token names "someone", so
  // a row for that user is saved first.
  SaveUser(Doc(R"({"id":"root","name":"root","password":"pw"})"));
  auto exchanged = Call(sso, {"POST", "/core/auth/project/token", body});
  ASSERT_EQ(exchanged.status, 200) << exchanged.body;
  EXPECT_EQ(Doc(exchanged.body).at("userId"), "root");
  // Signed by the same authority and for the right project, but of the wrong kind.
  const std::string project_token = json::Marshal(json::object{
      {"portalToken", tokens_->GenerateToken({"project"}, project_, "u1").GetAccessToken()}});
  auto refused = Call(sso, {"POST", "/core/auth/project/token", project_token});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(CodeOf(refused), 100010002);

  // The service token the upkeep keeps.
  redis_->HSet("authToken", redisdb::FieldValues{{project_, R"({"accessToken":"t","tokenType":"Bearer",
      "expiresAt":42,"userId":"root","isAdmin":true})"}});
  const auto service = main_.auth->ProjectToken(project_);
  EXPECT_EQ(service.access_token, "t");
  EXPECT_EQ(service.expires_at, 42);
  redis_->HDel("authToken", {project_});
  // With the field gone the call fails at once, so the token was not remembered from the read
  // before.
  EXPECT_THROW(main_.auth->ProjectToken(project_), redisdb::NilError);
}

TEST_P(LoginRoutesTest, ProfileReadAndChange) {
  // A project without users answers 204, without a token too.
  client_->DeleteFilter(c_, project_, "user", db::QueryOption::FromJson(Doc(R"({"filter":{"id":"u1"}})")));
  auto empty = Call({"GET", "/core/auth/user"});
  EXPECT_EQ(empty.status, 204);
  EXPECT_TRUE(empty.body.empty());

  // The starting point for the menu cases below: two entries, and only the right to add.
  SaveUser(Doc(R"({"id":"u1","name":"alice","password":"pw","mainmenu":[{"m":1},{"m":2}],
                    "permission":["frontSystemMenu.add"]})"));
  SaveUser(Doc(R"({"id":"u2","name":"bob","password":"pw"})"));
  const std::string token = TokenOf(LoginAs("alice", "pw"));
  // The same request answered 204 above; now that the project has users, it needs a token.
  EXPECT_EQ(Call({"GET", "/core/auth/user"}).status, 401);
  auto me = Call({"GET", "/core/auth/user", "", {"Authorization: " + token}});
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(Doc(me.body).at("id"), "u1");

  auto put = [&](const std::string& body) { return Call({"PUT", "/core/auth/user", body, {"Authorization: " + token}}); };
  // The cases run in order against one stored profile. The first grows the menu from two entries
  // to three, which is why one entry is then shorter and three are the same length. Moving a case
  // changes what the later ones test.
  struct Case {
    const char* body;
    int64_t code;
  } cases[] = {
      {R"({"mainmenu":[{"m":1},{"m":2},{"m":3}]})", 0},  // longer: the add right suffices
      {R"({"mainmenu":[{"m":1}]})", 120020019},         // shorter needs the delete right
      {R"({"mainmenu":[{"m":1},{"m":2},{"m":3}]})", 120020020},  // same length needs the edit right
      {R"({})", 120020022},
      {R"({"username":"bob"})", 120010003},
      {R"({"username":"alice","email":"a@example.test","password":"ignored"})", 0},
  };
  for (const auto& k : cases) EXPECT_EQ(CodeOf(put(k.body)), k.code) << k.body;
  auto taken = put(R"({"username":"bob"})");
  EXPECT_TRUE(Doc(taken.body).contains("username")) << "the answer names the field: " << taken.body;
  const entity::Row stored = StoredUser("u1");
  EXPECT_EQ(stored.Text("email"), "a@example.test");
  EXPECT_TRUE(crypto::IsPasswordHash(stored.Text("password"))) << "the password is no profile key";
  // The change must reach the cached login context as well as the row. Its three menu entries are
  // those of the first case, so the refused ones left nothing behind.
  const json::object context = cache::GetLogin(c_, *redis_, project_, "u1");
  EXPECT_EQ(context.at("email"), "a@example.test");
  EXPECT_EQ(context.at("mainmenu").as_array().size(), 3u);

  // A value the row refuses leaves the context as it was.
  EXPECT_NE(CodeOf(put(R"({"email":"b@example.test","dashboard":"not a document"})")), 0);
  EXPECT_EQ(cache::GetLogin(c_, *redis_, project_, "u1").at("email"), "a@example.test");
}

TEST_P(LoginRoutesTest, LanguageList) {
  auto r = Call({"GET", "/core/auth/i18n"});
  ASSERT_EQ(r.status, 200);
  const json::array list = json::Parse(r.body).as_array();
  // An assertion that stops the test, because the next lines index the first element.
  ASSERT_GT(list.size(), 500u);
  EXPECT_EQ(list[0].at("code"), "af");
  EXPECT_EQ(list[0].at("name"), "Afrikaans (af)");
  // Each name repeats its code in brackets at the end, as in "Afrikaans (af)", and no code
  // contains an underscore.
  for (const auto& entry : list) {
    const std::string code(entry.at("code").as_string()), name(entry.at("name").as_string());
    EXPECT_TRUE(name.ends_with(" (" + code + ")")) << name;
    EXPECT_EQ(code.find('_'), std::string::npos) << code;
  }
}

// A TEST_P body runs only for the parameters a suite is instantiated with, so this line is what
// makes the tests above run.
LOGIN_INSTANTIATE(LoginRoutesTest);

}  // namespace
}  // namespace login::testing
