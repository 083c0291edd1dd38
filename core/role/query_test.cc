// The role list query and the role store on every engine: the scope and relation rewrites
// as one golden table (filter and projection in and out, ids read back), the member
// projections, and the wrapped writes with their repair.
#include <gtest/gtest.h>

#include "core/role/logic_impl.h"
#include "core/role/store.h"
#include "core/role/store_test_support.h"
#include "lib/db/client.h"
#include "lib/errors/response_error.h"

namespace role {
namespace {

// Runs the real store and the role logic together on a database. Each TEST_P below is repeated for
// the engines named by the instantiation at the end.
class RoleQueryTest : public testing::RoleTablesTest {
 protected:
  void SetUp() override {
    RoleTablesTest::SetUp();
    // Without a client nothing is built, and store_ and roles_ stay null.
    if (!client_) return;
    // The Redis client is null, so these tests look at the database path.
    store_ = store::NewStore(client_, nullptr);
    // A null log writer is allowed: WriteLog returns early without one.
    roles_ = std::make_shared<logic::Roles>(logic::Deps{store_, nullptr, "root"});
  }

  // Roles r1 "a" and r2 "b" of u1, r3 "c" of u2, r4 "d" without members; u3 holds none,
  // adm is an administrator by its flag.
  void Fixture() {
    // The ids and names sort alike, so ordering by id gives a fixed sequence that the expected
    // lists can rely on.
    RoleRow("r1", "a");
    RoleRow("r2", "b");
    RoleRow("r3", "c");
    RoleRow("r4", "d");
    User("u1", false, "555-1");
    User("u2");
    User("u3");
    User("adm", true);
    Link("u1", "r1");
    Link("u1", "r2");
    Link("u2", "r3");
  }

  std::shared_ptr<store::Store> store_;
  std::shared_ptr<logic::Roles> roles_;
};

// Keeps the order of the answer, so comparing with the expected ids also checks the sort.
std::vector<std::string> IdsOf(const std::vector<json::object>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.emplace_back(d.at("id").as_string());
  return out;
}

TEST_P(RoleQueryTest, ScopeAndRelationRewritesGolden) {
  Fixture();
  using Ids = std::vector<std::string>;
  // A "usersId" condition is looked up in the links and becomes an id condition: u1 holds r1 and
  // r2, so "usersId":"u1" turns into id in [r1, r2]. It is added under "$and" and not written to
  // "id", where it would overwrite a condition already there. A user without links gives an empty
  // "$in", which matches nothing; dropping the condition would match all roles.
  const struct {
    const char* caller;
    const char* filter_in;
    const char* filter_out;  // null: not compared
    Ids ids;
  } cases[] = {
      // P1, every value form
      {"root", R"({"usersId":"u1"})", R"({"$and":[{"id":{"$in":["r1","r2"]}}]})", {"r1", "r2"}},
      {"root", R"({"usersId":{"$eq":"u1"}})", R"({"$and":[{"id":{"$in":["r1","r2"]}}]})", {"r1", "r2"}},
      {"root", R"({"usersId":{"$nin":["u1"]}})", R"({"$and":[{"id":{"$nin":["r1","r2"]}}]})", {"r3", "r4"}},
      {"root", R"({"usersId":{"$in":["u1","u2"]}})", nullptr, {"r1", "r2", "r3"}},
      {"root", R"({"usersId":"u0"})", R"({"$and":[{"id":{"$in":[]}}]})", {}},
      // P2, P3, P4: the id condition is a conjunct of the document that held the key
      {"root", R"({"$and":[{"usersId":"u2"}]})", R"({"$and":[{},{"id":{"$in":["r3"]}}]})", {"r3"}},
      {"root", R"({"$and":[{"$or":[{"usersId":"u1","name":"b"},{"name":"d"}]}]})",
       R"({"$and":[{"$or":[{"name":"b","$and":[{"id":{"$in":["r1","r2"]}}]},{"name":"d"}]}]})", {"r2", "r4"}},
      {"root", R"({"$or":[{"usersId":"u1","name":"a"},{"name":"c"}]})",
       R"({"$or":[{"name":"a","$and":[{"id":{"$in":["r1","r2"]}}]},{"name":"c"}]})", {"r1", "r3"}},
      {"root", R"({"$or":[{"usersId":"u2","name":"a"}]})", nullptr, {}},
      // caller scope: a conjunct of its own, whatever the filter says
      {"u1", "{}", R"({"$and":[{"id":{"$in":["r1","r2"]}}]})", {"r1", "r2"}},
      {"u1", R"({"id":"r3"})", R"({"id":"r3","$and":[{"id":{"$in":["r1","r2"]}}]})", {}},
      {"u1", R"({"$or":[{"id":"r3"},{"name":"a"}]})", nullptr, {"r1"}},
      {"u1", R"({"$and":{"name":"b"}})", R"({"$and":[{"name":"b"},{"id":{"$in":["r1","r2"]}}]})", {"r2"}},
      {"u3", "{}", R"({"$and":[{"id":{"$in":[]}}]})", {}},
      {"adm", "{}", "{}", {"r1", "r2", "r3", "r4"}},
      // time texts read as local times; a text no layout reads stays
      {"root", R"({"createTime":{"$gte":"2000-01-01"}})", nullptr, {"r1", "r2", "r3", "r4"}},
  };
  // A new option for each case, because the query changes it.
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.caller) + " " + tc.filter_in);
    db::QueryOption option;
    option.filter = json::Parse(tc.filter_in).as_object();
    option.sort = {{"id", 1}};
    option.with_count = true;
    // Takes the option by pointer and leaves the rewritten filter in it, which is what the next
    // check reads. For caller u1 with {"id":"r3"}, both the sent condition and the scope remain,
    // and together they match nothing.
    logic::RoleList list = roles_->Query(c_, project_, tc.caller, &option);
    if (tc.filter_out) { EXPECT_EQ(json::Marshal(option.filter), json::Marshal(json::Parse(tc.filter_out))); }
    EXPECT_EQ(IdsOf(list.roles), tc.ids);
    // The count follows the rewritten filter, so it must not reveal roles outside the caller's
    // scope.
    EXPECT_EQ(list.count, static_cast<int64_t>(tc.ids.size()));
  }
}

TEST_P(RoleQueryTest, RelationProjectionsAttachMembersWithoutSecrets) {
  Fixture();
  // Four behaviours: a relation filter without a projection brings in the id and name of the
  // users; asking for the phone adds it to those two; asking for password fields yields just id
  // and name; with neither a relation filter nor a projection, no users are attached.
  const struct {
    const char* filter;
    const char* projection_in;
    const char* projection_out;
    const char* r1_users;  // the users of r1 as answered
  } cases[] = {
      {R"({"usersId":"u1"})", "{}", R"({"users.id":1,"users.name":1})", R"([{"id":"u1","name":"u1"}])"},
      {R"({"id":"r1"})", R"({"users.phone":1})", R"({"users.phone":1})",
       R"([{"id":"u1","name":"u1","phone":"555-1"}])"},
      {R"({"id":"r1"})", R"({"users.password":1,"users.oldPwdList":1})", nullptr, R"([{"id":"u1","name":"u1"}])"},
      {R"({"id":"r1"})", "{}", "{}", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.filter) + " " + tc.projection_in);
    db::QueryOption option;
    option.filter = json::Parse(tc.filter).as_object();
    option.project = json::Parse(tc.projection_in).as_object();
    option.sort = {{"id", 1}};
    logic::RoleList list = roles_->Query(c_, project_, "root", &option);
    if (tc.projection_out) { EXPECT_EQ(json::value(option.project), json::Parse(tc.projection_out)); }
    ASSERT_FALSE(list.roles.empty());
    // Sorted by id, and each of the filters matches r1, so it comes first.
    const json::object& r1 = list.roles.front();
    EXPECT_EQ(r1.at("id"), "r1");
    if (tc.r1_users) {
      ASSERT_TRUE(r1.contains("users"));
      json::array users = r1.at("users").as_array();
      for (auto& u : users) {
        // Only what was asked is compared; the answer's empty defaults are not.
        json::object kept;
        // The two password keys are on the list on purpose: were one answered with a value, it
        // would be kept and the comparison with the expected users would fail.
        for (const char* key : {"id", "name", "phone", "password", "oldPwdList"}) {
          const json::value* v = u.as_object().if_contains(key);
          if (v && !(v->is_string() && v->get_string().empty()) && !v->is_null()) kept[key] = *v;
        }
        u = kept;
      }
      EXPECT_EQ(json::value(users), json::Parse(tc.r1_users));
    } else {
      // Passes when "users" is absent and when it is an empty list.
      EXPECT_FALSE(r1.contains("users") && !r1.at("users").as_array().empty());
    }
    // Looks through the whole text of each role, r2 included, and so also under keys that the
    // comparison above leaves out.
    for (const auto& r : list.roles) EXPECT_EQ(json::Marshal(r).find("pw-hash-of"), std::string::npos);
  }
}

TEST_P(RoleQueryTest, RefusedFormsReadNothing) {
  Fixture();
  // Forms that must be refused instead of ignored, since dropping an unknown condition would widen
  // the answer. "usersId" accepts text and the operators of the golden table, but no plain object,
  // list, number or "$ne". "$or" with a single object is refused here, although "$and" accepts one
  // there.
  for (const char* filter : {
           R"({"usersId":{"name":"x"}})", R"({"usersId":["u1"]})", R"({"usersId":7})", R"({"usersId":{"$ne":"u1"}})",
           R"({"users.name":"u1"})", R"({"nope":1})", R"({"$or":{"name":"a"}})", R"({"$and":"a"})",
           R"({"$where":"1=1"})",
       }) {
    SCOPED_TRACE(filter);
    db::QueryOption option;
    option.filter = json::Parse(filter).as_object();
    try {
      roles_->Query(c_, project_, "u1", &option);
      // Reached when the query returns normally. It records a failure without ending the loop, so
      // the remaining filters are still tried.
      ADD_FAILURE() << "answered";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), 400);
    }
  }
}

TEST_P(RoleQueryTest, DisabledIsFilledAndGetCarriesMembers) {
  Fixture();
  // The row is saved with "disabled" left unset, the state that the query below has to fill.
  entity::Row unset = entity::RoleSchema().NewRow();
  unset.Set("id", std::string("r5"));
  unset.Set("name", std::string("e"));
  Save(entity::RoleSchema(), std::move(unset));
  Link("ghost", "r1");  // a link whose user has no row
  db::QueryOption option;
  option.filter = {{"id", "r5"}};
  option.project = {{"disabled", 1}};
  EXPECT_EQ(roles_->Query(c_, project_, "root", &option).roles.at(0).at("disabled"), false);
  // Counts in the table itself: the missing value was replaced in storage, not just in the answer.
  EXPECT_EQ(Count(entity::RoleSchema(), {{"disabled", nullptr}}), 0);

  const json::object r1 = roles_->Get(c_, project_, "root", "r1");
  // The ids come from the links, so "ghost" is listed, while "users" needs a user row and has u1
  // alone.
  EXPECT_EQ(r1.at("userIds"), (json::array{"u1", "ghost"}));
  ASSERT_EQ(r1.at("users").as_array().size(), 1u);
  EXPECT_EQ(json::Marshal(r1).find("pw-hash-of"), std::string::npos);
}

TEST_P(RoleQueryTest, WrapsWriteRoleAndLinksInOneTransaction) {
  Fixture();
  const auto& kind = entity::RoleSchema();
  // Turns a write into its error code, 0 for success, so that refused and accepted writes read
  // alike below.
  const auto write = [&](auto&& body) -> int64_t {
    try {
      body();
    } catch (const errors::ResponseError& e) {
      return e.code();
    }
    return 0;
  };
  const json::array two = json::Parse(R"([{"id":"u2"},{"id":"u3"}])").as_array();
  const json::value users_two = two, users_none = json::array(), users_twice = json::Parse(R"([{"id":"u2"},{"id":"u2"}])");
  // A partial row holding one field; the name "a" must survive the update.
  entity::Row change = kind.ToEntity(json::object{{"disabled", true}});
  EXPECT_EQ(write([&] { store_->UpdateWrap(c_, project_, "r1", change, nullptr); }), 0);
  EXPECT_EQ(Count(entity::UserRole(), {{"roleId", "r1"}}), 1) << "users absent: links kept";
  EXPECT_EQ(Count(kind, {{"id", "r1"}, {"disabled", true}, {"name", "a"}}), 1);
  // The change is to false, a value that an update skipping empty values would lose. The new list
  // replaces u1 by u2 and u3, hence the two links below.
  EXPECT_EQ(write([&] { store_->UpdateWrap(c_, project_, "r1", kind.ToEntity(json::object{{"disabled", false}}),
                                           &users_two); }),
            0);
  EXPECT_EQ(Count(kind, {{"id", "r1"}, {"disabled", false}}), 1) << "false is written too";
  EXPECT_EQ(Count(entity::UserRole(), {{"roleId", "r1"}}), 2);
  // The same user twice makes the link writes fail. By then the call also carries disabled = true,
  // so the two checks that follow show that the role row and the two old links both survived.
  EXPECT_EQ(write([&] { store_->UpdateWrap(c_, project_, "r1", change, &users_twice); }), 120020016);
  EXPECT_EQ(Count(entity::UserRole(), {{"roleId", "r1"}}), 2) << "a failed write changes nothing";
  EXPECT_EQ(Count(kind, {{"id", "r1"}, {"disabled", false}}), 1);
  // An empty list is not the same as no list: it removes the links that the null pointer above had
  // kept.
  EXPECT_EQ(write([&] { store_->UpdateWrap(c_, project_, "r1", change, &users_none); }), 0);
  EXPECT_EQ(Count(entity::UserRole(), {{"roleId", "r1"}}), 0);

  entity::Row fresh = kind.ToEntity(json::object{{"id", "r9"}, {"name", "z"}});
  // The repeated link must take the new role down with it; a role row left behind would make the
  // second attempt with the same row fail.
  EXPECT_EQ(write([&] { store_->CreateWrap(c_, project_, fresh, {LinkRow("u1", "r9"), LinkRow("u1", "r9")}); }),
            120020016);
  EXPECT_EQ(Count(kind, {{"id", "r9"}}), 0);
  EXPECT_EQ(write([&] { store_->CreateWrap(c_, project_, fresh, {LinkRow("u1", "r9")}); }), 0);
  EXPECT_EQ(write([&] { store_->DeleteWrap(c_, project_, "r9"); }), 0);
  // Neither count can be negative, so a sum of 0 means that the role and its links are both gone.
  EXPECT_EQ(Count(kind, {{"id", "r9"}}) + Count(entity::UserRole(), {{"roleId", "r9"}}), 0);

  // A project whose store is missing, or whose link table lacks a column, is repaired once.
  const std::string other = project_ + "_b";
  // Nothing in this test has set up the other project, so a success here means that its tables
  // were made on the way.
  EXPECT_EQ(write([&] { store_->CreateWrap(c_, other, fresh, {LinkRow("u1", "r9")}); }), 0);
  EXPECT_EQ(store_->Get(c_, other, "r9").carried.at("userIds"), json::array{"u1"});
  {
    // PostgreSQL drops the column with its index; the other engines lose the whole table.
    if (client_->dialect() == db::Dialect::kPostgres) {
      client_->DropColumn(other, "user_role", "roleId");
    } else {
      client_->DropTable(other, "user_role");
    }
    // A new id, because r9 is still stored in this project.
    entity::Row next = kind.ToEntity(json::object{{"id", "r8"}, {"name", "y"}});
    EXPECT_EQ(write([&] { store_->CreateWrap(c_, other, next, {LinkRow("u2", "r8")}); }), 0);
    // Read back through Get, which needs the role row and the repaired link table together.
    EXPECT_EQ(store_->Get(c_, other, "r8").carried.at("userIds"), json::array{"u2"});
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RoleQueryTest);

}  // namespace
}  // namespace role
