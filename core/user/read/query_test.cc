// The rewrites of user queries as one golden table (filter in; filter and added projection
// out), each also run against the store for the users it finds; the repair of "disabled".
#include <gtest/gtest.h>

#include "core/user/handler_test_support.h"

namespace user {
namespace {

using testing::Doc;
using testing::UserRoutesTest;

// Seeds a small fixed set of users through the store's own writes, so that both tests know which
// ids each role, department and table record must lead to.
class QueryTest : public UserRoutesTest {
 protected:
  // Roles r1 (u1, u2) and r2 (u3); department d1 (u1) and record o1 of the
  // department-type table "org" (u3); custom property "badge" under key "badge".
  void Seed() {
    // Also adds the user "admin", who does not hold r1. That is why the "$nin" case finds
    // "admin,u3" and the open time range finds four users.
    RegisterAdmin();
    SetUserExpand(R"({"properties":{"badge":{"type":"string"}}})");
    // Makes "org" one of the department-type tables; without it "orgId" would be treated as a
    // plain key.
    Save(entity::TableSchema(), R"({"id":"org","title":"机构","function":["dataAuth"]})");
    const auto user = [&](const std::string& id, std::vector<entity::Row> roles, std::vector<entity::Row> depts) {
      // The badge is "b-" and the user's id, so a badge filter finds exactly one user.
      entity::Row row = UserRow(R"({"id":")" + id + R"(","name":")" + id + R"(","password":"x","disabled":false,)" +
                                R"("custom":{"badge":"b-)" + id + R"("}})");
      store_->writes().CreateWrap(c_, project_, &row, roles, depts);
    };
    user("u1", {RoleLink("u1", "r1")}, {DeptLink("u1", "d1", "department")});
    user("u2", {RoleLink("u2", "r1")}, {});
    user("u3", {RoleLink("u3", "r2")}, {DeptLink("u3", "o1", "org")});
  }
};

// Each filter is first rewritten alone and compared as JSON text, key order included. The same
// filter then runs through QueryV2 as the admin, whose queries are not narrowed to visible users,
// which shows that the rewritten form also selects the right rows. Cases with null ids stop after
// the first half.
TEST_P(QueryTest, GoldenRewrites) {
  Seed();
  struct Case {
    const char* name;
    const char* filter;
    const char* want_filter;
    const char* want_projection;  // the keys the rewrite added, as JSON
    const char* want_ids;         // the users found, sorted, comma-joined
  };
  // An {} left in an expected "$and" is a member whose only key was replaced by an id condition.
  // In "nested role operator keeps the other keys", r1 gives u1 and u2, the name beside it narrows
  // that to u2, and the second member excludes u1, so u2 remains.
  const Case cases[] = {
      {"role id", R"({"rolesId":"r1"})", R"({"$and":[{"id":{"$in":["u1","u2"]}}]})",
       R"({"roles.id":1,"roles.name":1})", "u1,u2"},
      {"role operator", R"({"rolesId":{"$nin":["r1"]}})", R"({"$and":[{"id":{"$nin":["u1","u2"]}}]})",
       R"({"roles.id":1,"roles.name":1})", "admin,u3"},
      {"department", R"({"departmentId":"d1"})", R"({"$and":[{"id":{"$in":["u1"]}}]})",
       R"({"department.id":1,"department.name":1})", "u1"},
      {"department-type table", R"({"orgId":{"$in":["o1"]}})", R"({"$and":[{"id":{"$in":["u3"]}}]})",
       R"({"org.id":1,"org.name":1})", "u3"},
      {"custom key", R"({"badge":"b-u2"})", R"({"custom.badge":"b-u2"})", "{}", "u2"},
      {"inside $and", R"({"$and":[{"rolesId":"r1"},{"name":"u2"}]})",
       R"({"$and":[{},{"name":"u2"},{"id":{"$in":["u1","u2"]}}]})", R"({"roles.id":1,"roles.name":1})", "u2"},
      {"inside $or", R"({"$or":[{"rolesId":"r2"},{"name":"u1"}]})",
       R"({"$or":[{"name":"u1"},{"id":{"$in":["u3"]}}]})", R"({"roles.id":1,"roles.name":1})", "u1,u3"},
      {"relation path joins", R"({"roles.name":"管理员"})", R"({"roles.name":"管理员"})", R"({"roles.name":1})",
       nullptr},
      {"other keys stay", R"({"name":"u1","createTime":{"$gt":"2020-01-01"}})",
       R"({"createTime":{"$gt":"2020-01-01 00:00:00"},"name":"u1"})", "{}", "u1"},
      {"nested alternative takes the id condition", R"({"$and":[{"$or":[{"departmentId":"d1"}]}]})",
       R"({"$and":[{"$or":[{"$or":[{"id":{"$in":["u1"]}}]}]}]})", R"({"department.id":1,"department.name":1})",
       "u1"},
      {"nested table key beside another alternative", R"({"$and":[{"$or":[{"orgId":"o1"},{"name":"u1"}]}]})",
       R"({"$and":[{"$or":[{"$or":[{"id":{"$in":["u3"]}}]},{"name":"u1"}]}]})", R"({"org.id":1,"org.name":1})",
       "u1,u3"},
      {"nested role operator keeps the other keys",
       R"({"$and":[{"$or":[{"rolesId":{"$in":["r1"]},"name":"u2"}]},{"name":{"$ne":"u1"}}]})",
       R"({"$and":[{"$or":[{"$or":[{"id":{"$in":["u1","u2"]}}],"name":"u2"}]},{"name":{"$ne":"u1"}}]})",
       R"({"roles.id":1,"roles.name":1})", "u2"},
      {"nested custom key and path", R"({"$and":[{"$or":[{"badge":"b-u3"},{"department.name":"x"}]}]})",
       R"({"$and":[{"$or":[{"custom.badge":"b-u3"},{"department.name":"x"}]}]})", R"({"department.name":1})",
       nullptr},
      {"time texts read in local time",
       R"({"createTime":{"$gte":"2020-01-01T08:30:00Z","$lt":"2999-01-01","$ne":5}})",
       R"({"createTime":{"$gte":"2020-01-01 08:30:00","$lt":"2999-01-01 00:00:00","$ne":5}})", "{}", nullptr},
      {"time range finds every user", R"({"createTime":{"$gte":"2020-01-01","$lt":"2999-01-01"}})",
       R"({"createTime":{"$gte":"2020-01-01 00:00:00","$lt":"2999-01-01 00:00:00"}})", "{}", "admin,u1,u2,u3"},
      {"unreadable time stays text", R"({"createTime":{"$gt":"2020/01/01"},"$and":[{"createTime":"2020-01-01"}]})",
       R"({"$and":[{"createTime":"2020-01-01"}],"createTime":{"$gt":"2020/01/01"}})", "{}", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    db::QueryOption in;
    in.filter = Doc(tc.filter);
    // The custom properties are handed in directly here, while QueryV2 below reads them from the
    // settings Seed wrote. Both have to declare the same "badge", or the two halves of a case
    // would disagree.
    const logic::QueryRewrite out =
        users_->RewriteQuery(c_, project_, in, Doc(R"({"properties":{"badge":{"type":"string"}}})"));
    EXPECT_EQ(json::Marshal(out.option.filter), tc.want_filter);
    // The input has no projection, so whatever is in it now was added by the rewrite.
    EXPECT_EQ(json::Marshal(out.option.project), tc.want_projection);
    if (!tc.want_ids) continue;
    db::QueryOption q;
    // Starts again from the filter as written, because QueryV2 does the rewrite itself.
    q.filter = Doc(tc.filter);
    q.filter["type"] = nullptr;
    std::vector<std::string> ids;
    for (const auto& d : users_->QueryV2(c_, project_, {"admin"}, q).docs) ids.emplace_back(d.at("id").as_string());
    // The order of the found users is not part of the expectation, only the set.
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    EXPECT_EQ(joined, tc.want_ids);
  }
}

// One query shows both effects: the custom value is lifted out of "custom", and the row that had
// no "disabled" gets one.
TEST_P(QueryTest, CustomValuesAnswerAtTheTopAndDisabledIsRepaired) {
  Seed();
  db::Record unset;
  // An empty value makes u2 look like a row written without "disabled". It is set through the
  // client directly, since Seed stored false.
  unset.row.Set("disabled", entity::Value{});
  client_->UpdateByID(c_, project_, "user", std::string("u2"), unset);
  db::QueryOption q;
  q.filter = Doc(R"({"id":"u2"})");
  // RewriteQuery adds "custom" to this projection to fetch the value, so the answer must also show
  // that the added column is gone again.
  q.project = Doc(R"({"badge":1})");
  const auto page = users_->QueryV2(c_, project_, {"admin"}, q);
  // Stops the test here when the count is wrong, as the lines below read the first document.
  ASSERT_EQ(page.docs.size(), 1u);
  EXPECT_EQ(page.docs[0].at("badge"), "b-u2") << json::Marshal(page.docs[0]);
  EXPECT_FALSE(page.docs[0].contains("custom"));
  // Read from the store and not from the page: the repair is written to the row, so later reads
  // see false as well.
  EXPECT_EQ(store_->Get(c_, project_, "u2").Get("disabled"), entity::Value(false));
}

// Both engines must give the same golden texts and find the same users, so a case cannot lean on
// the behaviour of one of them.
INSTANTIATE_TEST_SUITE_P(Engines, QueryTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace user
