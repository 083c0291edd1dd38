// Share links over the whole service on loopback HTTP: the share requests' cases as one
// table, what a share may grant a caller who is not a super user, the share user's token
// and login context, its stored password, its end, and the rights of the share routes and
// of the administrators' record groups against each kind of caller.
#include <gtest/gtest.h>

#include "core/app/access_test_support.h"
#include "core/permission/logic.h"
#include "core/user/reads.h"
#include "lib/cache/login_info.h"
#include "lib/redis/client.h"
#include "lib/testing/refusals.h"

namespace login::share {
namespace {

using app::access_test::kProject;

using ::testing_support::Doc;

// Starts the service through ServiceFixture and stores what the grant checks compare against:
// roles r1 and r2, departments d1 and d2, and the dashboard b1. Here alice is linked to r1 and d1
// alone, which leaves r2 and d2 as things she may not pass on. The helpers read rows straight from
// the database, so a test can compare an HTTP answer with what was stored.
class ShareTest : public app::access_test::ServiceFixture {
 protected:
  void SetUp() override {
    // Has to be set before the base SetUp, after which the graph is already built.
    g_.settings->credential_key = "share-test-key";  // OAuth client secrets are stored encrypted
    ServiceFixture::SetUp();
    // Stops when the base class left no graph, as the code below dereferences it.
    if (!g_.graph) return;
    const ctx::Context c;
    // The roles and the department alice holds, and a dashboard to share.
    auto& db = *g_.graph->db;
    std::vector<db::Record> roles{{entity::RoleSchema().ToEntity(Doc(R"({"id":"r1","name":"viewer"})")),
                                   &entity::RoleSchema().Table()},
                                  {entity::RoleSchema().ToEntity(Doc(R"({"id":"r2","name":"editor"})")),
                                   &entity::RoleSchema().Table()}};
    db.Save(c, kProject, "role", &roles);
    entity::Row role_link = entity::UserRole().NewRow();
    role_link.Set("userId", "alice");
    role_link.Set("roleId", "r1");
    std::vector<db::Record> links{{std::move(role_link), &entity::UserRole().Table()}};
    db.Save(c, kProject, "user_role", &links);
    std::vector<db::Record> depts{{entity::DeptSchema().ToEntity(Doc(R"({"id":"d1","name":"north"})")),
                                   &entity::DeptSchema().Table()},
                                  {entity::DeptSchema().ToEntity(Doc(R"({"id":"d2","name":"south"})")),
                                   &entity::DeptSchema().Table()}};
    db.Save(c, kProject, "dept", &depts);
    entity::Row dept_link = entity::UserDept().NewRow();
    dept_link.Set("userId", "alice");
    dept_link.Set("departmentId", "d1");
    // An empty table id marks a link to a built-in department, the kind the request's "department"
    // key names.
    dept_link.Set("tableId", "");
    std::vector<db::Record> member{{std::move(dept_link), &entity::UserDept().Table()}};
    db.Save(c, kProject, "user_dept", &member);
    std::vector<db::Record> boards{{entity::DashboardSchema().ToEntity(Doc(R"({"id":"b1","name":"plant"})")),
                                    &entity::DashboardSchema().Table()}};
    db.Save(c, kProject, "dashboard", &boards);
    // alice's login context, as a login leaves it.
    g_.graph->Use<permission::logic::TableData>()->GetUserInfoInit(
        c, kProject, g_.graph->Use<user::store::Reads>()->Get(c, kProject, "alice"));
  }

  // Takes the filter as JSON text, so a test can select users by stored members such as type or
  // id.
  std::vector<entity::Row> Users(const std::string& filter) {
    db::Holder h;
    h.type = &entity::UserSchemaNoStruct().Table();
    db::QueryOption q;
    q.filter = Doc(filter);
    g_.graph->db->FindFilter(ctx::Context(), kProject, "user", q, &h);
    return h.rows;
  }
  // Works for both link kinds, as user_role and user_dept rows carry the user under the same key.
  std::vector<entity::Row> Links(const entity::Schema& kind, const std::string& user_id) {
    db::Holder h;
    h.type = &kind.Table();
    db::QueryOption q;
    q.filter = json::object{{"userId", user_id}};
    g_.graph->db->FindFilter(ctx::Context(), kProject, kind.TableName(), q, &h);
    return h.rows;
  }
  // Compared before and after a request to tell whether it made a share user.
  size_t ShareUsers() { return Users(R"({"type":"share"})").size(); }

  http_test::Reply Share(const std::string& path, const std::string& token, const std::string& body) {
    return Fetch("POST", "/core/auth/" + path, token, body);
  }
};

// Runs the cases as root, whom CheckGrants lets through, so they test how a request is read and
// what the answer looks like, not what may be granted.
TEST_F(ShareTest, Requests) {
  const std::string root = g_.Token(kProject, "root");
  struct Case {
    const char* what;
    const char* path;
    const char* body;
    long status;
    int64_t code;    // of a refusal
    bool creates;    // a share user
    int64_t expires; // of an answer
  };
  const Case cases[] = {
      {"an existing user", "share/x", R"({"shareUserType":"exist"})", 200, 0, false, 0},
      {"an existing user, dashboard", "shareDashboard/b1", R"({"shareUserType":"exist"})", 200, 0, false, 0},
      {"expireUse in seconds", "share/x", R"({"shareUserType":"new","expireUse":60,"roles":[]})", 200, 0, true,
       60000000000},
      {"no lifetime", "share/x", R"({"shareUserType":"new"})", 200, 0, true, 0},
      {"role texts without a super user", "share/x", R"({"shareUserType":"new","roles":["r1"]})", 400, 100020001,
       false, 0},
      {"a dashboard share's fraction", "shareDashboard/b1", R"({"shareUserType":"new","expires":1.5})", 400,
       100020001, false, 0},
      {"an unknown dashboard", "shareDashboard/nope", R"({"shareUserType":"new"})", 400, 100030002, false, 0},
      {"a dashboard share", "shareDashboard/b1", R"({"shareUserType":"new","expires":3600,"roles":["r2"]})", 200, 0,
       true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Earlier cases leave their users behind, so the check is on the increase and not on the
    // total.
    const size_t before = ShareUsers();
    const auto reply = Share(k.path, root, k.body);
    ASSERT_EQ(reply.status, k.status) << reply.body;
    // Checked for refusals too, where `creates` is false: a refused request must add no user.
    EXPECT_EQ(ShareUsers(), before + (k.creates ? 1 : 0));
    const json::object answer = Doc(reply.body);
    if (k.status != 200) {
      EXPECT_EQ(answer.at("code").to_number<int64_t>(), k.code);
      // A refusal carries no token or lifetime to compare.
      continue;
    }
    // A lifetime of 60 seconds is expected as 60000000000, and a share without one as 0 even
    // though it ends after the default lifetime.
    EXPECT_EQ(answer.at("expires").to_number<int64_t>(), k.expires);
    // The header must repeat the body's token; for an existing user both are expected to be empty.
    EXPECT_EQ(reply.Header("token"), std::string(answer.at("token").as_string()));
    EXPECT_EQ(answer.at("token").as_string().empty(), !k.creates);
  }

  // The dashboard share's user: its lifetime, its role, the log entry naming it.
  const auto shared = Users(R"({"type":"share","expireUse":3600})");
  ASSERT_EQ(shared.size(), 1u);
  const std::string id = shared[0].Text("id");
  ASSERT_EQ(Links(entity::UserRole(), id).size(), 1u);
  EXPECT_EQ(Links(entity::UserRole(), id)[0].Text("roleId"), "r2");
  db::Holder logs;
  logs.type = &entity::LogSchema().Table();
  db::QueryOption q;
  // The type WriteShareLog gives its entries. Record shares write no log, so what is found here
  // comes from the dashboard cases.
  q.filter = Doc(R"({"type":"分享画面"})");
  g_.graph->db->FindFilter(ctx::Context(), kProject, "log", q, &logs);
  // A set, because the check is on who is named and not on the number or order of the entries.
  std::set<std::string> named;
  for (const auto& row : logs.rows) named.insert(entity::LogSchema().FromEntity(row).at("user").at("id").as_string().c_str());
  EXPECT_TRUE(named.contains(id)) << "the share log names the share user";
  EXPECT_TRUE(named.contains("root")) << "a share to an existing user names the caller";
}

// Follows one share user from the request through its stored rows, token, cached login and
// refresh, and ends with what that user may not do.
TEST_F(ShareTest, TheShareUserAndItsToken) {
  // The super flag lets role texts past the document check, and root may grant d2 without being
  // linked to it.
  const auto reply = Share("share/x", g_.Token(kProject, "root"),
                           R"({"shareUserType":"new","expireUse":60,"user":{"isSuper":true},"roles":["r1"],"department":["d2"]})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json::object answer = Doc(reply.body);
  const std::string id(answer.at("userId").as_string());
  const auto user = Users("{\"id\":\"" + id + "\"}");
  ASSERT_EQ(user.size(), 1u);
  EXPECT_TRUE(user[0].Text("password").starts_with("$argon2id$")) << "the password is stored hashed";
  EXPECT_EQ(user[0].Text("type"), "share");
  EXPECT_EQ(Links(entity::UserRole(), id).size(), 1u);
  // Must hold before the next line reads element 0, hence ASSERT and not EXPECT.
  ASSERT_EQ(Links(entity::UserDept(), id).size(), 1u);
  EXPECT_EQ(Links(entity::UserDept(), id)[0].Text("departmentId"), "d2");

  // The token ends with the share, not with the login lifetime.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The clock is read after the share was made, so a token of 60 seconds ends no later than now +
  // 60; the extra second is slack.
  EXPECT_LE(answer.at("expiresAt").to_number<int64_t>(), now + 61);
  const json::object info = cache::GetLogin(ctx::Context(), *g_.graph->redis, kProject, id);
  // Finish puts the same token keys into the saved login and into the answer, so the two must
  // agree.
  EXPECT_EQ(info.at("token"), answer.at("token"));
  EXPECT_EQ(info.at("accessToken"), answer.at("accessToken"));

  // A refresh keeps to the share's end as well.
  const auto refreshed = Fetch("POST", "/core/auth/login/refresh-token", std::string(answer.at("accessToken").as_string()));
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  // Measured from the same `now` as the first token and not from the refresh, as renewing must not
  // move the end.
  EXPECT_LE(Doc(refreshed.body).at("expiresAt").to_number<int64_t>(), now + 61);
  const json::object renewed = Doc(refreshed.body);

  // A share user shares nothing further and creates no users.
  const std::string share_token(renewed.at("accessToken").as_string());
  // This user has the super flag, so the 401 comes from its type. Using the renewed token shows
  // that a refresh does not lift the refusal.
  for (const char* path : {"share/x", "shareDashboard/b1"}) {
    EXPECT_EQ(Share(path, share_token, R"({"shareUserType":"new"})").status, 401) << path;
  }
  EXPECT_EQ(Fetch("POST", "/core/user", share_token, R"({"name":"u9","password":"p9"})").status, 401);
}

// Here alice is no super user, so CheckGrants compares each grant with what she holds.
TEST_F(ShareTest, GrantsOfACallerWithoutTheSuperFlag) {
  const std::string alice = g_.Token(kProject, "alice");
  struct Case {
    const char* body;
    long status;
  };
  // The first and third rows ask for a super user, one by flag and one by role name. Of the last
  // two, d2 is refused because alice is linked to d1 alone, and d1 passes as her own.
  const Case cases[] = {
      {R"({"shareUserType":"new","user":{"isSuper":true}})", 401},
      {R"({"shareUserType":"new","roles":[{"id":"r2","name":"editor"}]})", 200},  // documents give no role ids
      {R"({"shareUserType":"new","roles":[{"id":"x","name":"超级管理员"}]})", 401},
      {R"({"shareUserType":"new","department":["d2"]})", 401},
      {R"({"shareUserType":"new","department":["d1"]})", 200},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    const size_t before = ShareUsers();
    const auto reply = Share("share/x", alice, k.body);
    EXPECT_EQ(reply.status, k.status) << reply.body;
    EXPECT_EQ(ShareUsers(), before + (k.status == 200 ? 1 : 0)) << "a refusal creates nothing";
  }
  // The dashboard share hands its request to CheckGrants, which the record share does not, so a
  // key such as "permission" is compared with alice's own settings here.
  const Case dashboard_cases[] = {
      {R"({"shareUserType":"new","roles":["r2"]})", 401},
      {R"({"shareUserType":"new","roles":["r1"]})", 200},
      {R"({"shareUserType":"new","permission":["admin.user.edit"]})", 401},
  };
  for (const auto& k : dashboard_cases) {
    SCOPED_TRACE(k.body);
    EXPECT_EQ(Share("shareDashboard/b1", alice, k.body).status, k.status);
  }
}

// The super flag does not free a share from its end. The end is checked in two places: where the
// login context is built and where a token is refreshed.
TEST_F(ShareTest, ASuperShareEndsToo) {
  const auto reply = Share("share/x", g_.Token(kProject, "root"),
                           R"({"shareUserType":"new","expireUse":1,"user":{"isSuper":true}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string id(Doc(reply.body).at("userId").as_string());
  // The end lies one second ahead; two seconds on it has passed.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The row can still be read after the end; it is the building of the context that must refuse.
  const entity::Row user = g_.graph->Use<user::store::Reads>()->Get(ctx::Context(), kProject, id);
  try {
    g_.graph->Use<permission::logic::TableData>()->GetUserInfoInit(ctx::Context(), kProject, user);
    // Reached when GetUserInfoInit returns instead of throwing; without it the test would pass
    // with nothing checked.
    ADD_FAILURE() << "the context of an ended share was built";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 423);
    EXPECT_EQ(e.code(), 120210029);
  }
  // A token that outlived the share is not renewed.
  const auto refreshed = Fetch("POST", "/core/auth/login/refresh-token", g_.Token(kProject, id));
  // The fixture makes a separate token for this user. The share's own was capped at one second and
  // has run out, so it could not show that the refusal comes from the user's end.
  EXPECT_EQ(refreshed.status, 423) << refreshed.body;
  EXPECT_EQ(Doc(refreshed.body).at("code").to_number<int64_t>(), 120210029);
}

// Crosses three record groups with five kinds of caller: the administrator and root get through,
// the others get 401 on each request tried.
TEST_F(ShareTest, RecordGroupsAreForAdministrators) {
  const auto made = Share("share/x", g_.Token(kProject, "root"), R"({"shareUserType":"new","user":{"isSuper":true}})");
  ASSERT_EQ(made.status, 200) << made.body;
  // Made with the super flag, so the 401 expected below shows that the flag does not open these
  // groups to a share user.
  const std::string share_user(Doc(made.body).at("accessToken").as_string());
  struct Who {
    const char* name;
    // Empty for a request without a token.
    std::string token;
    // Whether the groups are expected to let this caller in.
    bool passes;
  };
  const Who callers[] = {{"no token", "", false},
                         {"ordinary user", g_.Token(kProject, "alice"), false},
                         {"share user", share_user, false},
                         {"administrator", g_.Token(kProject, "boss"), true},
                         {"root", g_.Token(kProject, "root"), true}};
  for (const char* group : {"/core/safezone", "/core/oauthApp", "/core/apipermission"}) {
    for (const auto& who : callers) {
      SCOPED_TRACE(std::string(group) + " / " + who.name);
      // Taken anew for each caller, because the requests of those who pass may change the stored
      // data.
      const std::string before = app::access_test::Snapshot(g_);
      const auto created = Fetch("POST", group, who.token, R"({"name":"g1","url":"/x"})");
      EXPECT_EQ(created.status, who.passes ? 200 : 401) << created.body;
      EXPECT_EQ(Fetch("GET", group, who.token).status, who.passes ? 200 : 401);
      if (!who.passes) {
        // No record has the id x; the refusal is expected before the id matters.
        EXPECT_EQ(Fetch("PATCH", std::string(group) + "/x", who.token, R"({"name":"g2"})").status, 401);
        EXPECT_EQ(Fetch("DELETE", std::string(group) + "/x", who.token).status, 401);
        // After four refused requests the data must be as it was, so a 401 sent after a write
        // would be caught too.
        EXPECT_EQ(app::access_test::Snapshot(g_), before);
        continue;
      }
      // Deletes the record just created, which tests a permitted delete and lets the next caller
      // use the name g1 again.
      const std::string id(Doc(created.body).at("InsertedID").as_string());
      EXPECT_EQ(Fetch("DELETE", std::string(group) + "/" + id, who.token).status, 200);
    }
  }
}

}  // namespace
}  // namespace login::share
