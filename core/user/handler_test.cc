// Registration and user routes over loopback HTTP, on SQLite and PostgreSQL, with Redis.
#include <gtest/gtest.h>

#include "core/setting/reads.h"
#include <map>
#include <mutex>
#include <set>

#include "core/frame/ports/login_verifier.h"
#include "core/permission/logic.h"
#include "core/user/handler_test_support.h"
#include "core/user/read/visibility.h"
#include "lib/crypto/password.h"

namespace user {
namespace {

using testing::Doc;
using testing::UserRoutesTest;

// One registration on an empty project has to leave the whole seed: the administrator, a role, a
// site, the safe zones, the setting, a log entry and the login in Redis. A second one must be
// refused.
TEST_P(UserRoutesTest, RegistrationSeedsAFreshProjectOnce) {
  auto r = Call("POST", "/core/register/admin", R"({"password":"s3cret","name":"ignored","dashboard":{"d":1}})");
  ASSERT_EQ(r.status, 200) << r.body;
  json::object login = Doc(r.body);
  // Pins the number of login fields, so one added or lost is noticed even if no line below names
  // it.
  EXPECT_EQ(login.size(), 10u);
  EXPECT_EQ(r.Header("token"), login.at("token").as_string().c_str());
  // The body asked for the name "ignored"; the account still takes the configured root user's id
  // and name, "admin".
  EXPECT_EQ(login.at("id"), "admin");
  EXPECT_EQ(login.at("username"), "admin");
  EXPECT_TRUE(std::string(login.at("token").as_string()).starts_with("Bearer "));

  entity::Row admin = store_->Get(c_, project_, "admin");
  EXPECT_TRUE(crypto::IsPasswordHash(admin.Text("password"))) << admin.Text("password");
  EXPECT_TRUE(crypto::VerifyPassword(admin.Text("password"), "s3cret"));
  EXPECT_EQ(admin.Get("isSuper"), entity::Value(true));
  EXPECT_EQ(CountRows("role", {{"id", "63bbe63057ed18243e9d9d02"}}), 1);
  EXPECT_EQ(CountRows("site", {{"id", "641d3aab05587f4e04934334"}}), 1);
  EXPECT_EQ(CountRows("safezone"), 256);
  // The edges of the naming: 26 still has a letter, "Z", while 27 is named by its number, as is
  // the last row, 256.
  for (auto [num, name] : {std::pair{26.0, "Z"}, {27.0, "27"}, {256.0, "256"}}) {
    EXPECT_EQ(CountRows("safezone", {{"num", num}, {"name", name}}), 1) << name;
  }
  EXPECT_EQ(CountRows("user", {{"id", "defaultApp"}}), 0) << "only in project default";
  auto setting = setting::store::NewSettingRows(client_)->Query(c_, project_);
  ASSERT_EQ(setting.size(), 1u);
  const auto& kinds = setting[0].at("warning").at("warningkind").as_array();
  // The count with the first and last names fixes the extent and the ends of the built-in list
  // without repeating all seven.
  ASSERT_EQ(kinds.size(), 7u);
  EXPECT_EQ(kinds[0].at("name"), "超限报警");
  EXPECT_EQ(kinds[6].at("name"), "采集数据类型不一致");
  EXPECT_EQ(CountRows("log", {{"type", "登录成功"}}), 1);
  // The login is also kept in Redis, in a hash per project with the user id as field; it must hold
  // the token just handed out. TearDown deletes this hash.
  auto stored_login = redis_->HGet(project_ + "/login", "admin");
  ASSERT_TRUE(stored_login);
  EXPECT_EQ(Doc(*stored_login).at("token"), login.at("token"));

  auto again = Call("POST", "/core/register/admin", R"({"password":"other"})");
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("120190012"), std::string::npos) << again.body;
  EXPECT_NE(again.body.find("包含用户数据"), std::string::npos) << again.body;
  EXPECT_EQ(CountRows("safezone"), 256) << "nothing changed";

  // The administrator reads itself without its password.
  auto me = Call("GET", "/core/user/admin", "", login.at("token").as_string().c_str());
  // The second search looks for the hash's own prefix, so a hash that leaked under some other key
  // would be found too.
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(Doc(me.body).at("id"), "admin");
  EXPECT_EQ(me.body.find("password"), std::string::npos) << me.body;
  EXPECT_EQ(me.body.find("argon2"), std::string::npos) << me.body;
}

// A user row left behind by the refusal would matter: a project that holds user data turns
// registration away, as the test above shows.
TEST_P(UserRoutesTest, EmptyPasswordLeavesTheTables) {
  auto r = Call("POST", "/core/register/admin", R"({"password":""})");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("120190005"), std::string::npos) << r.body;
  EXPECT_EQ(CountRows("user"), 0);
  EXPECT_EQ(CountRows("safezone"), 0) << "the table is prepared only after the checks";
}

// A Warningkind setting that is no JSON list rolls every seed row back, and registration
// can be repeated; a valid one replaces the built-in kinds.
TEST_P(UserRoutesTest, WarningKindsSettingAbortsOrReplacesTheSeed) {
  // Builds a second logic over the same store and neighbours, so that only the warning kinds
  // differ. Calling RegisterAdmin directly leaves out both the HTTP layer and AdmitRegistration.
  const auto registered = [&](const std::string& kinds) {
    logic::Settings s = LogicSettings();
    s.warning_kinds = kinds;
    logic::User users(s, LogicDeps());
    users.RegisterAdmin(c_, project_, "127.0.0.1", Doc(R"({"password":"s3cret"})"));
  };
  // This is valid JSON of the wrong shape, an object, so parsing alone would not refuse it.
  EXPECT_ANY_THROW(registered(R"({"id":"not a list"})"));
  for (const char* table : {"user", "setting", "role", "site", "safezone"}) {
    EXPECT_EQ(CountRows(table), 0) << table;
  }
  // A database rollback cannot undo a write to Redis, so the missing entry shows that no login was
  // stored for the failed seed.
  EXPECT_FALSE(redis_->HGet(project_ + "/login", "admin"));

  // Runs on the same project with no cleaning up in between, so it succeeds only if the failed try
  // left nothing that blocks registration.
  registered(R"([{"id":"k1","name":"own kind"}])");
  auto setting = setting::store::NewSettingRows(client_)->Query(c_, project_);
  ASSERT_EQ(setting.size(), 1u);
  EXPECT_EQ(json::Marshal(setting[0].at("warning").at("warningkind")), R"([{"id":"k1","name":"own kind"}])");
  EXPECT_EQ(CountRows("safezone"), 256);
}

// Follows one user from creation through listing and a password change to deletion. The steps
// build on each other: the id from the first answer is used to the end, and the row counts rely on
// what went before.
TEST_P(UserRoutesTest, UsersCreatedReadListedAndDeleted) {
  auto reg = Call("POST", "/core/register/admin", R"({"password":"s3cret"})");
  ASSERT_EQ(reg.status, 200) << reg.body;
  const std::string token(Doc(reg.body).at("token").as_string());
  auto created = Call("POST", "/core/user",
                      R"({"name":"bob","password":"pw1234","roles":[{"id":"63bbe63057ed18243e9d9d02"}]})", token);
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(Doc(created.body).at("InsertedID").as_string());
  // The body names no id, so this is the one the handler made, 24 characters long.
  EXPECT_EQ(id.size(), 24u);
  EXPECT_TRUE(crypto::VerifyPassword(store_->Get(c_, project_, id).Text("password"), "pw1234"));
  // The roles of the body are stored as link rows of their own, which the deletion at the end has
  // to remove as well.
  EXPECT_EQ(CountRows("user_role", {{"userId", id}}), 1);
  EXPECT_EQ(CountRows("log", {{"type", "用户增加"}}), 1);

  // The query is the percent-encoded form of {"withCount":true}, which asks for the count header;
  // the two users are the administrator and bob.
  auto list = Call("GET", "/core/user?query=" + std::string(R"(%7B%22withCount%22%3Atrue%7D)"), "", token);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.Header("count"), "2");
  EXPECT_EQ(list.body.find("password"), std::string::npos) << list.body;

  // This request gets a new id of its own, so it is the repeated name that has to cause the
  // refusal.
  auto dup = Call("POST", "/core/user", R"({"name":"bob","password":"pw1234"})", token);
  EXPECT_EQ(dup.status, 400);
  EXPECT_NE(dup.body.find("120010003"), std::string::npos) << dup.body;

  // The own-password check and change, from a row stored as SHA-1 hex before.
  auto bob_token = auth_->GenerateToken({"project"}, project_, id).AuthorizationValue();
  db::Record legacy;
  legacy.row.Set("password", std::string("7c823c1ddd340d38026b9262b73043c4591dd1b0"));  // "123456"
  // Written through the database client and not through the user logic, so the old hash lands in
  // the row as it stands.
  client_->UpdateByID(c_, project_, "user", id, legacy);
  // A body with "password" alone only checks it; the pair "old_password" and "new_password" checks
  // the first and stores the second.
  EXPECT_EQ(Call("POST", "/core/user/changepwd", R"({"password":"123456"})", bob_token).status, 200);
  EXPECT_EQ(Call("POST", "/core/user/changepwd", R"({"password":"wrong"})", bob_token).status, 400);
  auto changed = Call("POST", "/core/user/changepwd", R"({"old_password":"123456","new_password":"n3w-pass"})",
                      bob_token);
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_TRUE(crypto::VerifyPassword(store_->Get(c_, project_, id).Text("password"), "n3w-pass"));
  // Three calls of the route leave one entry: the two mere checks are not logged as password
  // changes.
  EXPECT_EQ(CountRows("log", {{"type", "密码修改"}}), 1);

  EXPECT_EQ(Call("DELETE", "/core/user/admin", "", token).status, 400) << "the root user stays";
  EXPECT_EQ(Call("DELETE", "/core/user/" + id, "", token).status, 200);
  EXPECT_EQ(CountRows("user", {{"id", id}}), 0);
  EXPECT_EQ(CountRows("user_role", {{"userId", id}}), 0);
  EXPECT_EQ(CountRows("log", {{"type", "用户删除"}}), 1);
}

// The login side's check as far as the route needs it: the stored row for a matching
// password, a refusal otherwise.
class StoredPasswordCheck : public frame::ports::LoginVerifier {
 public:
  explicit StoredPasswordCheck(std::shared_ptr<store::User> store) : store_(std::move(store)) {}
  entity::Row Verify(const ctx::Context& c, const std::string& project, const std::string&, const std::string&,
                     const std::vector<std::string>&, const json::object& body) const override {
    entity::Row row = store_->GetByName(c, project, std::string(body.at("username").as_string()));
    if (!crypto::VerifyPassword(row.Text("password"), std::string(body.at("password").as_string()))) {
      throw errors::ErrInvalidPassword;
    }
    return row;
  }
  // Counts the checks; past `locked_after` wrong ones the account is locked, as the
  // login's limits would have it.
  bool CheckPassword(const ctx::Context&, const std::string&, const entity::Row& user, const std::vector<std::string>&,
                     const std::string& typed, const std::string&) const override {
    // Counted before the lock is tested, so a refused attempt raises checks too, while wrong
    // stands still once the account is locked.
    ++checks;
    // The lock comes before the comparison; after it, a right password would still get through.
    if (wrong >= locked_after) throw errors::New400Response(120020004, "");
    const bool matched = crypto::VerifyPassword(user.Text("password"), typed);
    if (!matched) ++wrong;
    return matched;
  }
  // Mutable because the interface's methods are const. The tests read these between requests that
  // they send one after another.
  mutable int checks = 0, wrong = 0;
  // High enough that no lock occurs unless a test lowers it.
  int locked_after = 1000;

 private:
  std::shared_ptr<store::User> store_;
};

class CheckRouteTest : public UserRoutesTest {
 protected:
  // SetUp calls this before it builds the routes. Setting login_ here does two things: the user
  // handler gets the verifier, and the module is told to add the check route. check_ keeps the
  // concrete type, so that tests can reach the counters and the limit.
  void Extend(logic::Deps& d) override {
    check_ = std::make_shared<StoredPasswordCheck>(d.store);
    login_ = check_;
  }
  std::shared_ptr<StoredPasswordCheck> check_;
};

// Both forms of the own-password route check the typed password through the login's
// counted check, so the route is no uncounted way of guessing it; a lock refuses a
// right password too.
TEST_P(CheckRouteTest, OwnPasswordChecksGoThroughTheLoginsCount) {
  ASSERT_EQ(Call("POST", "/core/register/admin", R"({"password":"s3cret"})").status, 200);
  const std::string token = auth_->GenerateToken({"project"}, project_, "admin").AuthorizationValue();
  // With a limit of 2, the first call is right and leaves wrong at 0; "x" raises it to 1 and "y"
  // to 2. The fourth call brings the right old password, but 2 >= 2 refuses it before any
  // comparison. That makes four checks, with the right password accepted once and refused once.
  check_->locked_after = 2;
  EXPECT_EQ(Call("POST", "/core/user/changepwd", R"({"password":"s3cret"})", token).status, 200);
  EXPECT_EQ(Call("POST", "/core/user/changepwd", R"({"password":"x"})", token).status, 400);
  EXPECT_EQ(Call("POST", "/core/user/changepwd", R"({"old_password":"y","new_password":"n3w-pass"})", token).status,
            400);
  const auto locked =
      Call("POST", "/core/user/changepwd", R"({"old_password":"s3cret","new_password":"n3w-pass"})", token);
  EXPECT_EQ(locked.status, 400);
  // A wrong password and a lock both answer 400, so only the code tells them apart.
  EXPECT_EQ(Doc(locked.body).at("code"), 120020004) << locked.body;
  EXPECT_EQ(check_->checks, 4);
  // Neither of the two refused changes may have stored "n3w-pass".
  EXPECT_TRUE(crypto::VerifyPassword(store_->Get(c_, project_, "admin").Text("password"), "s3cret"));
}

TEST_P(CheckRouteTest, AnswersTheUserWithoutItsSecrets) {
  ASSERT_EQ(Call("POST", "/core/register/admin", R"({"password":"s3cret"})").status, 200);
  // Puts a list of earlier passwords into the row, so that its absence from the answer below shows
  // it was removed and not merely unset.
  db::Record history;
  history.row.Set("oldPwdList", std::string(R"(["$argon2id$earlier"])"));
  client_->UpdateByID(c_, project_, "user", std::string("admin"), history);
  auto ok = Call("POST", "/core/user/check", R"({"username":"admin","password":"s3cret"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(Doc(ok.body).at("id"), "admin");
  EXPECT_EQ(ok.body.find("password"), std::string::npos) << ok.body;
  EXPECT_EQ(ok.body.find("oldPwdList"), std::string::npos) << ok.body;
  EXPECT_EQ(Call("POST", "/core/user/check", R"({"username":"admin","password":"wrong"})").status, 400);
}

// This fixture leaves login_ null, so the module is built without the check route. The 404 shows
// that the route is missing, as the handler's own refusal for a null verifier would be a 400.
TEST_P(UserRoutesTest, CheckRouteNeedsALoginCheck) {
  EXPECT_EQ(Call("POST", "/core/user/check", R"({"username":"admin","password":"x"})").status, 404);
}

// An ordinary caller sees the users its record filters name through each model's user
// field, the users of its departments, and itself; an administrator sees everyone.
// The permissions' cache of login contexts, held in memory.
class LoginContexts : public permission::logic::LoginCache {
 public:
  json::object GetLogin(const ctx::Context&, const std::string&, const std::string& user_id) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = infos_.find(user_id);
    // An unknown user gets an empty object and no error. The result is copied while the lock is
    // still held, so a later SetLogin cannot change it under the caller.
    return it == infos_.end() ? json::object() : it->second;
  }
  void SetLogin(const ctx::Context&, const std::string&, const std::string& user_id,
                const json::object& info) const override {
    std::lock_guard<std::mutex> lock(mu_);
    infos_[user_id] = info;
  }

 private:
  mutable std::mutex mu_;
  mutable std::map<std::string, json::object> infos_;
};

class VisibilityTest : public UserRoutesTest {
 protected:
  // Gives the user logic the real visibility rule, working on the same database and user store as
  // the routes, in place of the base fixture's setup without one.
  void Extend(logic::Deps& d) override {
    permission::logic::Deps t;
    t.db = client_;
    t.users = d.store;
    t.login_cache = std::make_shared<LoginContexts>();
    t.settings = d.project_settings;
    t.root_user = "admin";
    // Has to be kept before t is moved into NewTableData; the test uses it to plant a login
    // context that the permissions then read.
    login_cache_ = t.login_cache;
    d.visibility = std::make_shared<PermittedUsers>(client_, d.store,
                                                    permission::logic::NewTableData(std::move(t)));
  }
  std::shared_ptr<const permission::logic::LoginCache> login_cache_;
};

// Five users exist and clerk may see three: itself, owner through record a1, and member through
// department t1. The user stranger is tied only to a2, which clerk's context does not name, so it
// shows that the filter really cuts.
TEST_P(VisibilityTest, OrdinaryCallersSeeThePermittedUsers) {
  const std::string admin = RegisterAdmin();
  for (const char* id : {"clerk", "owner", "member", "stranger"}) {
    const std::string body = std::string(R"({"id":")") + id + R"(","name":")" + id + R"(","password":"pw1234"})";
    ASSERT_EQ(Call("POST", "/core/user", body, admin).status, 200);
  }
  // "relateTo":"User" marks the owner column as a user field of the model; without it nothing
  // would lead from an asset to its owner.
  Save(entity::TableSchema(),
       R"({"id":"asset","title":"设备","schema":{"properties":{"owner":{"type":"object","relateTo":"User"}}}})");
  // The row above only describes the model; the table that holds its records has to be created
  // separately.
  entity::TableDesc t;
  t.name = "asset";
  t.columns = {{.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true},
               {.name = "owner", .type = entity::ColumnType::kText}};
  client_->CreateTable(c_, project_, "asset", t);
  std::vector<db::Record> recs(2);
  recs[0].row.Set("id", std::string("a1"));
  recs[0].row.Set("owner", std::string("owner"));
  recs[1].row.Set("id", std::string("a2"));
  recs[1].row.Set("owner", std::string("stranger"));
  client_->Create(c_, project_, "asset", &recs);
  std::vector<db::Record> link{{DeptLink("member", "t1", "deptT"), &entity::UserDept().Table()}};
  client_->Create(c_, project_, "user_dept", &link);
  // Planted directly, in place of a login: clerk is given the single asset a1, with "all" false so
  // that the list counts, and the department t1 under "deptT".
  login_cache_->SetLogin(c_, project_, "clerk",
                         Doc(R"({"nodeInUser":[{"tableId":"asset","data":["a1"],"all":false}],)"
                             R"("departmentIDList":{"deptT":["t1"]}})"));

  const std::string clerk = TokenOf("clerk");
  auto list = Call("GET", "/core/user?query=%7B%22withCount%22%3Atrue%7D", "", clerk);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.Header("count"), "3");
  std::set<std::string> seen;
  const json::value users = json::Parse(list.body);
  ASSERT_TRUE(users.is_array()) << list.body;
  // Collected into a set because the order of the list is not part of what is tested.
  for (const auto& u : users.as_array()) seen.insert(std::string(u.at("id").as_string()));
  EXPECT_EQ(seen, (std::set<std::string>{"clerk", "owner", "member"}));
  EXPECT_EQ(Doc(Call("GET", "/core/user/owner", "", clerk).body).at("id"), "owner");
  // A user out of sight is answered with an empty object, not with an error.
  EXPECT_EQ(Call("GET", "/core/user/stranger", "", clerk).body, "{}");
  // The administrator's count is itself and the four users created above.
  EXPECT_EQ(Call("GET", "/core/user?query=%7B%22withCount%22%3Atrue%7D", "", admin).Header("count"), "5");
}

// Each fixture needs an instantiation of its own: the tests of a derived fixture are not run by
// that of its base.
INSTANTIATE_TEST_SUITE_P(Engines, VisibilityTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

INSTANTIATE_TEST_SUITE_P(Engines, CheckRouteTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

INSTANTIATE_TEST_SUITE_P(Engines, UserRoutesTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace user
