// The add check: kinds of the "add" entry read relative to the model's creator, for
// ordinary and application users, over the real user and link tables.
#include "core/permission/test_support.h"

namespace permission::testing {
namespace {

// The fixture turns a CheckAdd call into one short text, so that a table row can hold a model, a
// user and the expected answer. SetUp seeds the users and their login contexts, Model writes the
// model document, Check runs it, and MarkApp changes a cached context before a check reads it.
class AddPermissionTest : public PermissionTest {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    // The base set-up can leave logic_ unset; seeding stops here then, because the steps below
    // need the stores behind it.
    if (!logic_) return;
    LoadFixture();
    User({"app2", {}, {}, "app", false});
    // The creators have logged in: their contexts hold their departments per model.
    for (const char* creator : {"u_role", "u_norole", "u_nodept"}) ContextOf(creator);
  }

  // "yes", "no" ({"addPermission": false}) or the error code.
  std::string Check(const std::string& user, const std::string& model) {
    // The two ways of refusing stay apart: an answer with addPermission false gives "no", a thrown
    // ResponseError gives its code as text, such as "120210003". An exception of another type is
    // not caught here and fails the test.
    try {
      json::object got = logic_->CheckAdd(c_, project_, user, Doc(model));
      return got.at("addPermission").as_bool() ? "yes" : "no";
    } catch (const errors::ResponseError& e) {
      return std::to_string(e.code());
    }
  }

  // The parts are joined as raw JSON text, so creator must need no escaping and add must be a
  // complete JSON value. Model("u_role", "{}") gives
  // {"id":"asset","creator":"u_role","permission":{"add":{}}}.
  static std::string Model(const std::string& creator, const std::string& add) {
    return R"({"id":"asset","creator":")" + creator + R"(","permission":{"add":)" + add + "}}";
  }

  // The application login marks its own copy of the context; the check reads the cache.
  void MarkApp(const std::string& user) {
    // The whole context is read, changed and stored back, so its other members, such as the
    // departments, survive the marking.
    json::object info = ContextOf(user);
    info["isApp"] = true;
    cache_->SetLogin(c_, project_, user, info);
  }
};

// The kinds in permissionLimit are alternatives: "self" alone refuses u_peer, while "self" with
// "public" admits u_nodept, who is not the creator either. An empty permissionLimit, and empty
// "roles" or "users" lists, admit as well. For the creator "ghost" an ordinary user gets a plain
// "no" and no error code, while admin still gets "yes".
TEST_P(AddPermissionTest, KindsRelativeToTheCreator) {
  // Kept as text because Check returns the code of a thrown error as text.
  const std::string refused = "120210003";
  const struct {
    const char* creator;
    const char* add;
    const char* user;
    // A std::string, unlike its neighbours, because some rows are initialised from the string
    // variable refused.
    std::string answer;
  } cases[] = {
      {"u_role", R"({"permissionLimit":["self"]})", "u_role", "yes"},
      {"u_role", R"({"permissionLimit":["self"]})", "u_peer", refused},
      {"u_role", R"({"permissionLimit":["self"]})", "admin", "yes"},
      {"u_role", R"({"permissionLimit":["self"]})", "u_super", "yes"},
      {"u_role", R"({"permissionLimit":["self"]})", "root", "yes"},
      {"u_role", R"({"permissionLimit":["public"]})", "u_nodept", "yes"},
      {"u_role", R"({"permissionLimit":["self","public"]})", "u_nodept", "yes"},
      {"u_role", R"({"permissionLimit":["sameRole"]})", "u_peer", "yes"},
      {"u_role", R"({"permissionLimit":["sameRole"]})", "u_norole", refused},
      {"u_norole", R"({"permissionLimit":["sameRole"]})", "u_role", refused},
      {"u_role", R"({"permissionLimit":["specificRole"],"roles":["r2"]})", "u_nodept", "yes"},
      {"u_role", R"({"permissionLimit":["specificRole"],"roles":[{"id":"r2"}]})", "u_role", refused},
      {"u_role", R"({"permissionLimit":["specificRole"],"roles":[]})", "u_role", "yes"},
      {"u_role", R"({"permissionLimit":["specificUser"],"users":["u_peer"]})", "u_peer", "yes"},
      {"u_role", R"({"permissionLimit":["specificUser"],"users":["u_peer"]})", "u_role", refused},
      {"u_role", R"({"permissionLimit":["specificUser"],"users":[]})", "u_nodept", "yes"},
      {"u_role", R"({"permissionLimit":["specific"]})", "u_nodept", "yes"},
      {"u_role", R"({"permissionLimit":["sameDepartment"]})", "u_norole", "yes"},
      {"u_role", R"({"permissionLimit":["sameDepartment"]})", "u_peer", refused},
      {"u_nodept", R"({"permissionLimit":["sameDepartment"]})", "u_role", refused},
      {"u_role", R"({"permissionLimit":["cascadeDepartment"]})", "u_peer", "yes"},
      {"u_role", R"({"permissionLimit":["cascadeDepartment"]})", "u_nodept", refused},
      {"u_role", R"({"permissionLimit":["specificDepartment"],"department":{"org":["o2"]}})", "u_peer", "yes"},
      {"u_role", R"({"permissionLimit":["specificDepartment"],"department":{"org":["o2"]}})", "u_role", refused},
      {"u_role", R"({"permissionLimit":["specificDepartment"],"department":{"org":["o3"]}})", "u_role", refused},
      {"u_role", R"({"permissionLimit":[]})", "u_nodept", "yes"},
      {"ghost", R"({"permissionLimit":["public"]})", "u_role", "no"},
      {"ghost", R"({"permissionLimit":["public"]})", "admin", "yes"},
  };
  for (const auto& tc : cases) {
    // The rows share this one assertion, so the message carries creator, entry and user to show
    // which row failed.
    EXPECT_EQ(Check(tc.user, Model(tc.creator, tc.add)), tc.answer) << tc.creator << " " << tc.add << " " << tc.user;
  }
  // A creator who never logged in is read in the older form, whose departments are no map.
  EXPECT_EQ(Check("u_role", Model("u_peer", R"({"permissionLimit":["cascadeDepartment"]})")), refused);
  // The same creator without a login is admitted by "self", because that kind compares users and
  // needs no departments.
  EXPECT_EQ(Check("u_peer", Model("u_peer", R"({"permissionLimit":["self"]})")), "yes");
  // u_nodept is neither the creator nor an administrator, so "yes" here can only come from the
  // missing permission object.
  EXPECT_EQ(Check("u_nodept", R"({"id":"asset","creator":"u_role"})"), "yes") << "no permission object";
  EXPECT_EQ(Check("u_nodept", R"({"id":"asset","permission":{"add":{"permissionLimit":["self"]}}})"), "yes")
      << "no creator";
  // Refusal is the telling answer here: had the id inside the creator object not been read, the
  // model would count as having no creator, and the case above shows that this answers "yes".
  EXPECT_EQ(Check("u_nodept", R"({"id":"asset","creator":{"id":"u_role"},"permission":{"add":{"permissionLimit":["self"]}}})"),
            refused)
      << "a creator given as a user document";
}

// Both users are marked before the first check, because the check takes isApp from the cached
// context. app2 was created in SetUp with an empty role list, so "sameRole" refuses it, while
// "specificUser" admits it by its id. "self" refuses app1 because the creator is u_role.
TEST_P(AddPermissionTest, ApplicationUsersCountOnlyApplicationUsers) {
  MarkApp("app1");
  MarkApp("app2");
  const struct {
    const char* add;
    const char* user;
    std::string answer;
  } cases[] = {
      {R"({"permissionLimit":["sameRole"]})", "app1", "yes"},
      {R"({"permissionLimit":["sameRole"]})", "app2", "120210003"},
      {R"({"permissionLimit":["specificUser"],"users":["app2","u_peer"]})", "app2", "yes"},
      {R"({"permissionLimit":["self"]})", "app1", "120210003"},
      {R"({"permissionLimit":[]})", "app2", "yes"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(Check(tc.user, Model("u_role", tc.add)), tc.answer) << tc.add << " " << tc.user;
  }
  // The App decider asks for application users in every read of its own.
  json::array entry{Doc(R"({"add":{"permissionLimit":["sameRole"]}})")};
  // The deciders take the creator as a user document and not as an id, so the stored row is
  // converted first.
  const json::object creator = entity::UserSchema().FromEntity(users_->Get(c_, project_, "u_role"));
  // u_peer passes "sameRole" for this creator in the table of the test above, yet the expected
  // list holds app1 alone: ordinary users do not enter this read.
  EXPECT_EQ(json::Marshal(logic_->filterPermissionDataSQLAddAppV2(c_, project_, "", creator, entry, "add")),
            R"({"filter":{"$or":[{"id":{"$in":["app1"]}}]}})");
}

// The decider answers the caller's query with the creator condition added to its filter. If the
// caller already has an "$or", both alternatives become separate members of one "$and", so a user
// must satisfy both; with no "$or" of the caller, the creator condition takes that key itself.
TEST_P(AddPermissionTest, AdmissionStandsAsAConditionOfItsOwn) {
  const json::object creator = entity::UserSchema().FromEntity(users_->Get(c_, project_, "u_role"));
  auto decide = [&](const std::string& query) {
    // The entry is built anew for each call, so no call sees an array that an earlier one was
    // handed.
    json::array entry{Doc(R"({"add":{"permissionLimit":["self"]}})")};
    return logic_->filterPermissionDataSQLAddV2(c_, project_, query, creator, entry, "add");
  };
  // A caller's own alternatives cannot admit beside the creator condition.
  EXPECT_EQ(json::Marshal(decide(R"({"filter":{"id":"u_peer","$or":[{"type":"app"},{"id":"u_peer"}]}})")),
            R"({"filter":{"$and":[{"$or":[{"type":"app"},{"id":"u_peer"}]},{"$or":[{"id":"u_role"}]}],"id":"u_peer"}})");
  // An "$or" that is an object and not a list is answered as a bad request; it is neither dropped
  // nor overwritten by the creator condition.
  EXPECT_EQ(CodeOf([&] { decide(R"({"filter":{"id":"u_peer","$or":{"id":"u_peer"}}})"); }),
            errors::ErrBadRequest.code());
  // An empty query text counts as a query without conditions, so the filter consists of the
  // creator condition alone.
  EXPECT_EQ(json::Marshal(decide("")), R"({"filter":{"$or":[{"id":"u_role"}]}})");
  json::array other{Doc(R"({"add":{"permissionLimit":["self"]}})")};
  // The entry holds "add" only. Asked about "view", the decider finds nothing to apply and gives
  // the caller's filter back unchanged.
  EXPECT_EQ(json::Marshal(logic_->filterPermissionDataSQLAddV2(c_, project_, R"({"filter":{"id":"x"}})", creator, other,
                                                               "view")),
            R"({"filter":{"id":"x"}})");
}

// TEST_P bodies run only for an instantiated suite, so without this line the tests above would not
// run.
TABLE_DATA_ON_SQLITE_AND_POSTGRES(AddPermissionTest);

}  // namespace
}  // namespace permission::testing
