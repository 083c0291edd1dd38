// The view and edit filters of a model's permission settings, for contexts built at
// login, composed with the caller's queries and read back from the real tables.
#include "core/permission/test_support.h"

namespace permission::testing {
namespace {

// The asset records of the fixture, each with an id made of "rec-" and its creator, so an expected
// list reads directly as the set of creators granted. "All" means that no creator condition was
// applied.
const Ids kAll = {"rec-admin", "rec-app1", "rec-root", "rec-u_nodept", "rec-u_norole", "rec-u_peer", "rec-u_role"};
const Ids kNone = {};

class PermissionFilterTest : public PermissionTest {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    if (!logic_) return;
    LoadFixture();
  }

  // The filter of one "view" entry for the user, with the caller's query text.
  json::object Filter(const std::string& user, const std::string& entry, const std::string& query = "",
                      const std::string& op = "view") {
    // The same entry stands under both operations, so op alone decides which one is read; an op
    // such as "delete" matches neither. The list is built anew for each call because the function
    // takes it by mutable reference and normalises role lists in place.
    json::array permissions{Doc(R"({"view":)" + entry + R"(,"edit":)" + entry + "}")};
    return logic_->filterPermissionDataSQLV2(c_, project_, query, ContextOf(user), permissions, op);
  }
};

// Kinds are of two sorts. "self", "sameRole" and the two department kinds each add a creator
// condition. "specificRole" and "specificDepartment" are gates: when passed they add nothing, so
// alone they leave every record, and beside "self" they leave only the user's own; when not passed
// they add the condition that matches nothing. For example, u_role holds r1 and passes a gate on
// r1, while u_nodept does not.
TEST_P(PermissionFilterTest, KindsGrantTheRecordsOfTheirCreators) {
  const struct {
    const char* user;
    const char* entry;
    Ids ids;
  } cases[] = {
      {"u_role", R"({"permissionLimit":["self"]})", {"rec-u_role"}},
      {"u_role", R"({"permissionLimit":["public"]})", kAll},
      {"u_role", R"({"permissionLimit":["self","public"]})", kAll},
      {"u_role", R"({"permissionLimit":["public","self"]})", kAll},
      {"u_role", R"({"permissionLimit":["sameRole"]})", {"rec-app1", "rec-u_peer", "rec-u_role"}},
      {"u_norole", R"({"permissionLimit":["sameRole"]})", kNone},
      {"u_role", R"({"permissionLimit":["specificRole"],"roles":["r1"]})", kAll},
      {"u_role", R"({"permissionLimit":["specificRole"],"roles":[{"id":"r1"}]})", kAll},
      {"u_nodept", R"({"permissionLimit":["specificRole"],"roles":["r1"]})", kNone},
      {"u_role", R"({"permissionLimit":["self","specificRole"],"roles":["r1"]})", {"rec-u_role"}},
      // A gate not passed is one more alternative: it takes nothing from "self".
      {"u_nodept", R"({"permissionLimit":["self","specificRole"],"roles":["r1"]})", {"rec-u_nodept"}},
      {"u_nodept", R"({"permissionLimit":["specificRole"],"roles":[]})", kAll},
      {"u_nodept", R"({"permissionLimit":["specificRole"]})", kAll},
      // The user's own departments, then with the departments below them.
      {"u_role", R"({"permissionLimit":["sameDepartment"]})", {"rec-u_norole", "rec-u_role"}},
      {"u_peer", R"({"permissionLimit":["sameDepartment"]})", {"rec-u_peer"}},
      {"u_nodept", R"({"permissionLimit":["sameDepartment"]})", kNone},
      {"u_role", R"({"permissionLimit":["cascadeDepartment"]})", {"rec-u_norole", "rec-u_peer", "rec-u_role"}},
      {"u_peer", R"({"permissionLimit":["cascadeDepartment"]})", {"rec-u_peer"}},
      {"u_role", R"({"permissionLimit":["specificDepartment"],"department":{"org":["o1"]}})", kAll},
      {"u_peer", R"({"permissionLimit":["specificDepartment"],"department":{"org":["o1"]}})", kNone},
      {"u_role", R"({"permissionLimit":["specificDepartment"],"department":{}})", kNone},
      {"u_role", R"({"permissionLimit":["specificDepartment"]})", kAll},
      {"app1", R"({"permissionLimit":["self"]})", {"rec-app1"}},
      // An empty or absent limit grants every record; one that cannot be read grants none.
      {"u_role", R"({"permissionLimit":[]})", kAll},
      {"u_role", R"({})", kAll},
      {"u_role", R"({"permissionLimit":["bogus",""]})", kNone},
      {"u_role", R"({"permissionLimit":["specificUser"]})", kNone},
      {"u_role", R"({"permissionLimit":"self"})", kNone},
  };
  for (const auto& tc : cases) {
    // The filter is run against the stored assets, so a condition the database layer dropped or
    // misread would show up as extra records. With "sameRole", rec-app1 appears because creators
    // are looked up twice, the second time for application users.
    EXPECT_EQ(AssetIDs(Filter(tc.user, tc.entry)), tc.ids) << tc.user << " " << tc.entry;
  }
}

// The permission must hold together with the caller's conditions, never as one more choice beside
// them. For u_role this grant covers the creators u_role and u_norole, so a query naming u_peer or
// u_role keeps only u_role's record, and asking for rec-u_peer by id finds nothing.
TEST_P(PermissionFilterTest, ComposedWithTheCallersQuery) {
  const std::string self = R"({"permissionLimit":["self","sameDepartment"]})";
  const struct {
    const char* name;
    std::string query;
    std::string op;
    Ids ids;
  } cases[] = {
      {"no query", "", "view", {"rec-u_norole", "rec-u_role"}},
      {"a plain condition", R"({"filter":{"name":"u_norole"}})", "view", {"rec-u_norole"}},
      {"a plain condition outside the grant", R"({"filter":{"name":"u_peer"}})", "view", kNone},
      {"its own alternatives", R"({"filter":{"$or":[{"name":"u_peer"},{"name":"u_role"}]}})", "view", {"rec-u_role"}},
      {"its own alternatives beside an and", R"({"filter":{"$or":[{"name":"u_peer"},{"name":"u_norole"}],"$and":[{"creator":{"$ne":"x"}}]}})",
       "view", {"rec-u_norole"}},
      {"a single record", R"({"filter":{"id":"rec-u_peer"}})", "view", kNone},
      {"the edit marks of a page", R"({"filter":{"id":{"$in":["rec-u_role","rec-u_peer","rec-admin"]}}})", "edit",
       {"rec-u_role"}},
      {"another operation", R"({"filter":{"id":"rec-u_peer"}})", "delete", {"rec-u_peer"}},
      {"a filter that is no document", R"({"filter":"x"})", "view", {"rec-u_norole", "rec-u_role"}},
  };
  // The "delete" case finds rec-u_peer because neither entry is for that operation and the query
  // is returned unrestricted. In the last case the text "x" is replaced by the permission
  // condition, so the grant alone decides.
  for (const auto& tc : cases) {
    EXPECT_EQ(AssetIDs(Filter("u_role", self, tc.query, tc.op)), tc.ids) << tc.name;
  }
  // The caller's "$or" moves into "$and" beside the permission alternatives.
  json::object doc = Filter("u_role", R"({"permissionLimit":["self"]})", R"({"filter":{"name":"a","$or":[{"b":1}]}})");
  // The caller's list and the permission's list stay two separate conditions under "$and". Joined
  // into one "$or", a record matching b = 1 would pass whoever created it.
  EXPECT_EQ(json::Marshal(doc), R"({"filter":{"$and":[{"$or":[{"b":1}]},{"$or":[{"creator":"u_role"}]}],"name":"a"}})");
  EXPECT_EQ(json::Marshal(Filter("u_role", R"({"permissionLimit":["public"]})", "not json")), "{}");
}

TEST_P(PermissionFilterTest, ErrorsAndFailClosedRowsReadNothing) {
  json::array self{Doc(R"({"view":{"permissionLimit":["self"]}})")};
  const json::object ctx = ContextOf("u_role");
  // Returns a callable for CodeOf and StatusOf that holds its own copies of the arguments. It is
  // mutable because the function under test may rewrite the permission list.
  auto run = [&](json::object info, json::array permissions, std::string query = "") {
    return [=, this]() mutable {
      logic_->filterPermissionDataSQLV2(c_, project_, query, info, permissions, "view");
    };
  };
  // Each copy breaks one requirement, and the last breaks both, which shows which check comes
  // first.
  json::object no_roles = ctx, no_id = ctx, both = ctx;
  no_roles["roles"] = "r1";
  no_id.erase("id");
  both.erase("id");
  both.erase("roles");
  EXPECT_EQ(CodeOf(run(no_roles, self)), 120210017);
  EXPECT_EQ(CodeOf(run(no_id, self)), 120210018);
  EXPECT_EQ(CodeOf(run(both, self)), 120210017) << "the roles are checked first";
  // The number 5 is neither a role id text nor a document with an id, so normalising the list
  // fails and that failure has its own code.
  EXPECT_EQ(CodeOf(run(ctx, json::array{Doc(R"({"view":{"permissionLimit":["specificRole"],"roles":[5]}})")})),
            120210021);
  // "sameDepartment" has to read the department links. A failed read must surface as an error and
  // not as an empty list of users, which would look like an ordinary refusal.
  users_->fail_links = true;
  EXPECT_EQ(CodeOf(run(ctx, json::array{Doc(R"({"view":{"permissionLimit":["sameDepartment"]}})")})), 120060004);
  // Reset so that the failure does not reach the checks below.
  users_->fail_links = false;

  // A caller whose "$or" or "$and" is not a list is refused: the permission could not stand
  // as a condition of its own.
  for (const char* query : {R"({"filter":{"$or":"x"}})", R"({"filter":{"$and":{"name":"a"}}})",
                            R"({"filter":{"$or":[{"a":1}],"$and":5}})"}) {
    // The third query has a valid "$or" and a bad "$and": both groups are checked, so a good first
    // one does not let the second pass. Status and code are compared separately because other
    // failures here also answer 400.
    EXPECT_EQ(StatusOf(run(ctx, self, query)), 400) << query;
    EXPECT_EQ(CodeOf(run(ctx, self, query)), errors::ErrBadRequest.code()) << query;
  }
  // The query text is decoded only after the permission list has been read. The plain exception
  // thrown for a non-document carries no response code, which CodeOf reports as -1.
  EXPECT_EQ(CodeOf(run(ctx, self, "[1]")), -1) << "a query that is no document";
}

// TEST_P bodies run only for an instantiated suite; this line supplies the database backends.
TABLE_DATA_ON_SQLITE_AND_POSTGRES(PermissionFilterTest);

}  // namespace
}  // namespace permission::testing
