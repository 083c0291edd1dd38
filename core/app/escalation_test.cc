// The ways a caller could raise his own rights, replayed over HTTP and gRPC: each is
// refused with nothing stored changed, and the allowed forms beside them work.
#include <gtest/gtest.h>

#include "core/app/access_test_support.h"
#include "lib/crypto/password.h"
#include "lib/format/sprintf.h"

namespace app::access_test {
namespace {

constexpr const char* kSuperRole = "63bbe63057ed18243e9d9d02";  // seeded with the project

class Escalation : public ServiceFixture {
 protected:
  // Reads the user's row straight from the database, past the HTTP and gRPC layers, so a test sees
  // what was really stored. The result is meant for crypto::VerifyPassword, not for comparison
  // with a clear password.
  std::string StoredPassword(const std::string& id) {
    entity::Row row;
    g_.graph->db->FindByID(ctx::Context(), kProject, "user", id, &row, &entity::UserSchemaNoStruct().Table());
    return row.Text("password");
  }
};

// Sends the requests one by one and expects both the right status and an unchanged snapshot of the
// stored data. In the table, 401 marks a caller who lacks the right, and 400 a request refused for
// its content, such as a missing or wrong old password.
TEST_F(Escalation, RefusedOverHttpWithNothingChanged) {
  const std::string alice = g_.Token(kProject, "alice"), boss = g_.Token(kProject, "boss");
  // The tokens are made while the table is built, before the first snapshot, so issuing them
  // cannot count as a change. The query strings are percent-encoded JSON filters.
  struct Case {
    std::string name, token, method, path, body;
    long status;
  } cases[] = {
      {"another user's password", alice, "PATCH", "/core/user/root", R"({"password":"x1x1","password2":"x1x1"})", 401},
      {"another user's password by PUT", alice, "PUT", "/core/user/probe1", R"({"name":"probe1","password":"x1x1"})",
       401},
      {"own super role", alice, "PATCH", "/core/user/alice", format::Sprintf(R"({"roles":[{"id":"%s"}]})", kSuperRole),
       401},
      {"own roles by id", alice, "PATCH", "/core/user/alice", R"({"rolesIds":["r1"]})", 401},
      {"own administrator flag", alice, "PATCH", "/core/user/alice", R"({"isSuper":true})", 401},
      {"own enabling", alice, "PATCH", "/core/user/alice", R"({"disabled":false,"nickName":"a"})", 401},
      {"own data settings", alice, "PUT", "/core/user/alice", R"({"name":"alice","tableSetting":[]})", 401},
      {"own approval decision", alice, "PATCH", "/core/user/alice", R"({"examineStatus":"pass"})", 401},
      {"own password without the old one", alice, "PATCH", "/core/user/alice",
       R"({"password":"n1n1","password2":"n1n1"})", 400},
      {"own password with a wrong old one", alice, "PATCH", "/core/user/alice",
       R"({"password":"n1n1","password2":"n1n1","old_password":"guess"})", 400},
      {"own password as a plain key", alice, "PATCH", "/core/user/alice", R"({"password":"n1n1"})", 400},
      {"a new user", alice, "POST", "/core/user", R"({"name":"mine","password":"mine1","isSuper":true})", 401},
      {"an application user", alice, "POST", "/core/app", R"({"name":"mine","password":"chosen"})", 401},
      {"the application users and their keys", alice, "GET", "/core/app", "", 401},
      {"an application user's key", alice, "GET", "/core/app/app1", "", 401},
      {"changing an application user", alice, "PATCH", "/core/app/app1", R"({"password":"chosen"})", 401},
      {"root's password by an administrator", boss, "PATCH", "/core/user/root",
       R"({"password":"x1x1","password2":"x1x1"})", 401},
      {"the super role by an administrator", boss, "PATCH", "/core/user/alice",
       format::Sprintf(R"({"rolesIds":["%s"]})", kSuperRole), 401},
      {"another's model", alice, "PATCH", "/core/t/schema/probe1", R"({"title":"mine"})", 401},
      {"another's model replaced", alice, "PUT", "/core/t/schema/probe1", R"({"title":"mine"})", 401},
      {"another's model re-identified", alice, "PATCH", "/core/t/schema/change/probe1", R"({"id":"mine"})", 401},
      {"another's model deleted", alice, "DELETE", "/core/t/schema/probe1", "", 401},
      {"a secret by pattern", boss, "GET", R"(/core/app?query=%7B%22filter%22%3A%7B%22password%22%3A%7B%22%24regex%22%3A%22%5Es%22%7D%7D%7D)",
       "", 400},
      {"a NUL in a filter key", alice, "GET", R"(/core/user?query=%7B%22filter%22%3A%7B%22na%5Cu0000me%22%3A1%7D%7D)", "",
       400},
      {"a deadline past the time range", g_.Token(kProject, "root"), "POST", "/core/user",
       R"({"name":"late","password":"late1","pwdExpireConfig":{"hasPwdExpire":true,"pwdExpire":9223372036854775807}})",
       400},
  };
  for (const auto& k : cases) {
    // Taken anew for each case, so a change is reported under the name of the request that made it
    // and does not fail the cases after it.
    const std::string before = Snapshot(g_);
    const auto reply = Fetch(k.method, k.path, k.token, k.body);
    EXPECT_EQ(reply.status, k.status) << k.name << ": " << reply.body;
    // Checked apart from the status, because a handler could write first and refuse afterwards.
    EXPECT_EQ(Snapshot(g_), before) << k.name;
  }
  // The cases above tried to replace both passwords; that the old ones still verify shows directly
  // that none of the attempts took effect.
  EXPECT_TRUE(crypto::VerifyPassword(StoredPassword("alice"), "alice-pass"));
  EXPECT_TRUE(crypto::VerifyPassword(StoredPassword("root"), "root-pass"));
}

// The counterpart of the refusals: similar requests succeed when the caller has the right, which
// shows that the test above did not pass merely because the routes refuse everything. The steps
// share one set of data and tokens, so their order matters.
TEST_F(Escalation, AllowedFormsOverHttp) {
  const std::string alice = g_.Token(kProject, "alice"), boss = g_.Token(kProject, "boss"),
                    root = g_.Token(kProject, "root");
  // A user changes the own profile; root links a user to the super role; an administrator
  // creates an application user and resets another user's password.
  EXPECT_EQ(Fetch("PATCH", "/core/user/alice", alice, R"({"nickName":"Al"})").status, 200);
  // The role is the one an administrator was refused to hand out in the other test; here the
  // caller is root.
  EXPECT_EQ(Fetch("PATCH", "/core/user/probe1", root, format::Sprintf(R"({"rolesIds":["%s"]})", kSuperRole)).status,
            200);
  // The same route answers alice with 401 in the refused cases, so the caller's standing decides
  // and not the path.
  EXPECT_EQ(Fetch("POST", "/core/app", boss, R"({"name":"app2"})").status, 200);
  EXPECT_EQ(Fetch("PATCH", "/core/user/probe1", boss, R"({"password":"reset1","password2":"reset1"})").status, 200);
  // A status of 200 alone would not prove the write, so the stored value is checked against the
  // new password.
  EXPECT_TRUE(crypto::VerifyPassword(StoredPassword("probe1"), "reset1"));
  // A user changes and deletes the own model; a filter on a column that is no secret.
  ASSERT_EQ(Fetch("POST", "/core/t/schema", alice, R"({"id":"mine","title":"Mine"})").status, 200);
  EXPECT_EQ(Fetch("PATCH", "/core/t/schema/mine", alice, R"({"title":"Mine2"})").status, 200);
  EXPECT_EQ(Fetch("DELETE", "/core/t/schema/mine", alice).status, 200);
  // The same caller, route and kind of pattern filter as in the refused case, but on "name"
  // instead of "password": the 400 there is due to the column, not to the use of a pattern.
  EXPECT_EQ(Fetch("GET", R"(/core/app?query=%7B%22filter%22%3A%7B%22name%22%3A%7B%22%24regex%22%3A%22%5Ea%22%7D%7D%7D)",
                  boss)
                .status,
            200);
  // Own passwords with the old one (last: a password change ends the tokens issued before).
  EXPECT_EQ(Fetch("PATCH", "/core/user/alice", alice,
                  R"({"password":"alice-new","password2":"alice-new","old_password":"alice-pass"})")
                .status,
            200);
  // Checked in the database, as alice's token may no longer serve for a request after the change.
  EXPECT_TRUE(crypto::VerifyPassword(StoredPassword("alice"), "alice-new"));
  EXPECT_EQ(Fetch("PATCH", "/core/user/root", root,
                  R"({"password":"root-new","password2":"root-new","old_password":"root-pass"})")
                .status,
            200);
}

// Calls the user service's Update with different callers: users' tokens are refused, whatever
// their rank or project, while an application user's token is accepted until that user is
// disabled.
TEST_F(Escalation, GrpcWritesOfUsersNeedTheService) {
  Captured services;
  // The router registers its services with the capturing object, from which the test picks the
  // method by its full name.
  g_.graph->grpc_router->RegisterAPI(services);
  const rpc::MethodBinding& update = Operation(services, "/core.UserService/Update");
  // The cast is unchecked and relies on Update taking an api::UpdateRequest; with the binding of
  // another method it would be undefined behaviour.
  const auto set_super = [](google::protobuf::Message& m) {
    auto& r = static_cast<api::UpdateRequest&>(m);
    r.set_id("alice");
    r.set_data(R"({"isSuper":true})");
  };
  const std::string before = Snapshot(g_);
  EXPECT_FALSE(Call(update, "/core.UserService/Update", g_.Token(kProject, "alice"), set_super));
  EXPECT_FALSE(Call(update, "/core.UserService/Update", g_.Token(kProject, "boss"), set_super));
  // Root's rank does not help here: the token belongs to project p2, not to the project of the
  // data.
  EXPECT_FALSE(Call(update, "/core.UserService/Update", g_.Token("p2", "root"), set_super));
  // One snapshot serves all three calls, since none of them may have changed anything.
  EXPECT_EQ(Snapshot(g_), before);

  // The application user root created acts for the service until it is disabled.
  const std::string app = g_.Token(kProject, "app1");
  // A harmless edit, so that its success depends on who calls and not on a protected field.
  const auto set_nick = [](google::protobuf::Message& m) {
    auto& r = static_cast<api::UpdateRequest&>(m);
    r.set_id("alice");
    r.set_data(R"({"nickName":"Al"})");
  };
  EXPECT_TRUE(Call(update, "/core.UserService/Update", app, set_nick));
  // ASSERT, because the refusal below means nothing unless the application user really was
  // disabled.
  ASSERT_EQ(Fetch("PATCH", "/core/app/app1", g_.Token(kProject, "root"), R"({"disabled":true})").status, 200);
  // A new snapshot is needed: the nickname and the disabling have changed the data since the first
  // one, so comparing with that would fail.
  const std::string disabled = Snapshot(g_);
  // The token is the one accepted two steps earlier, issued before the disabling; holding it must
  // no longer be enough.
  EXPECT_FALSE(Call(update, "/core.UserService/Update", app, set_super));
  EXPECT_EQ(Snapshot(g_), disabled);
}

}  // namespace
}  // namespace app::access_test
