/*
 * Checks the kind "user": conditions on roles and departments must reach the user store as
 * conditions on user ids, with the related fields projected. SetUp links three users to roles and
 * departments, and the local Query helper answers the sorted ids of the users found and, on
 * request, the option the store received. Most cases therefore check a rewritten filter together
 * with its effect on real rows. The last tests cover creation times and the codes of failed reads.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/acquisition/acquisition_test_support.h"
#include "lib/util/scoped_local_zone.h"

namespace acquisition::testing {
namespace {

class QueryUserTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    if (!client_) return;
    for (const char* id : {"u1", "u2", "u9"}) {
      Put(entity::UserSchemaNoStruct(), Doc(std::string(R"({"id":")") + id + R"(","name":"n-)" + id +
                                            R"(","password":"secret-hash"})"));
    }
    Put(entity::RoleSchema(), Doc(R"({"id":"r2","name":"operators"})"));
    PutLink(entity::UserRole(), {{"userId", "u2"}, {"roleId", "r2"}});
    // u1 is linked to d1 twice, through two department-type models.
    PutLink(entity::UserDept(), {{"userId", "u1"}, {"departmentId", "d1"}, {"tableId", "plant"}});
    // Under plant, d1 has u1 and u2; under line it has u1 alone. That difference separates plantId
    // and lineId from departmentId, which looks across both models. u9 is linked to d7 and has no
    // role.
    PutLink(entity::UserDept(), {{"userId", "u2"}, {"departmentId", "d1"}, {"tableId", "plant"}});
    PutLink(entity::UserDept(), {{"userId", "u1"}, {"departmentId", "d1"}, {"tableId", "line"}});
    PutLink(entity::UserDept(), {{"userId", "u9"}, {"departmentId", "d7"}, {"tableId", "line"}});
    PutModel(Doc(R"({"id":"plant","title":"Plants","function":["dataAuth"]})"));
    PutModel(Doc(R"({"id":"line","title":"Lines","function":["dataAuth"]})"));
  }

  // The ids of the users answered, sorted.
  std::vector<std::string> Query(const std::string& filter, db::QueryOption* received = nullptr) {
    json::value result;
    EXPECT_EQ(acquire_->Query(c_, "user", project_, Doc(R"({"filter":)" + filter + "}"), &result), 0);
    // Reached after a successful query; when Query throws, the caller's option stays as it was.
    if (received) *received = users_->received.back();
    std::vector<std::string> ids;
    for (const auto& user : result.as_array()) {
      EXPECT_FALSE(user.as_object().contains("password"));
      ids.emplace_back(user.at("id").as_string());
    }
    // The queries carry no sort, so the ids are put in a fixed order before they are compared.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

using Ids = std::vector<std::string>;

TEST_P(QueryUserTest, LinkConditionsBecomeUserIdConditions) {
  struct Case {
    const char* filter;
    const char* received;  // the filter the user store receives
    Ids users;
  };
  // r1 has no links, so its $in list is empty and nobody is found. With lineId, d1 leads to u1
  // alone, since u2 is linked to it through plant. A plain id next to rolesId moves into the $and
  // list, so both conditions must hold. plantId inside $or becomes a top-level $and condition,
  // unlike departmentId in an $or nested in $and, which stays within its entry.
  const Case cases[] = {
      {R"({"departmentId":"d1"})", R"({"$and":[{"id":{"$in":["u1","u2"]}}]})", {"u1", "u2"}},
      {R"({"rolesId":"r1"})", R"({"$and":[{"id":{"$in":[]}}]})", {}},
      {R"({"id":"u2","rolesId":"r2"})", R"({"$and":[{"id":"u2"},{"id":{"$in":["u2"]}}]})", {"u2"}},
      {R"({"departmentId":{"$nin":["d1"]}})", R"({"$and":[{"id":{"$nin":["u1","u2"]}}]})", {"u9"}},
      {R"({"departmentId":{"$eq":"d1"}})", R"({})", {"u1", "u2", "u9"}},
      {R"({"lineId":"d1"})", R"({"$and":[{"id":{"$in":["u1"]}}]})", {"u1"}},
      {R"({"$and":[{"rolesId":"r2"}]})", R"({"$and":[{},{"id":{"$in":["u2"]}}]})", {"u2"}},
      {R"({"$and":[{"$or":[{"departmentId":"d7"}]}]})", R"({"$and":[{"$or":[{"$or":[{"id":{"$in":["u9"]}}]}]}]})",
       {"u9"}},
      {R"({"$or":[{"plantId":"d1"}]})", R"({"$or":[{}],"$and":[{"id":{"$in":["u1","u2"]}}]})", {"u1", "u2"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.filter);
    db::QueryOption received;
    EXPECT_EQ(Query(k.filter, &received), k.users);
    EXPECT_EQ(json::Marshal(received.filter), json::Marshal(json::Parse(k.received)));
  }
}

TEST_P(QueryUserTest, ConditionsInAnOrListJoinTheTopLevelOr) {
  db::QueryOption received;
  Query(R"({"$or":[{"rolesId":"r2"},{"name":"n-u9"}]})", &received);
  // The new condition goes to the end of the same $or list, and the entry that held rolesId stays
  // in its place as {}.
  EXPECT_EQ(json::Marshal(received.filter),
            json::Marshal(json::Parse(R"({"$or":[{},{"name":"n-u9"},{"id":{"$in":["u2"]}}]})")));
}

TEST_P(QueryUserTest, TheRelatedRecordsJoinTheProjection) {
  struct Case {
    const char* filter;
    std::vector<const char*> projected;
  };
  // The object without an operator and the bare list are not turned into user ids, yet their
  // related id and name are projected all the same. The last two cases name a related field
  // directly, inside $and and $or.
  const Case cases[] = {
      {R"({"departmentId":"d1"})", {"department.id", "department.name"}},
      {R"({"rolesId":{"name":"r2"}})", {"roles.id", "roles.name"}},
      {R"({"plantId":["d1"]})", {"plant.id", "plant.name"}},
      {R"({"$and":[{"roles.name":"operators"}]})", {"roles.name"}},
      {R"({"$or":[{"department.name":"x"}]})", {"department.name"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.filter);
    json::value result;
    try {
      acquire_->Query(c_, "user", project_, Doc(R"({"filter":)" + std::string(k.filter) + "}"), &result);
    } catch (const errors::ResponseError&) {
      // Conditions on related fields are the user store's to read; only what it receives counts.
    }
    const db::QueryOption& received = users_->received.back();
    for (const char* key : k.projected) EXPECT_TRUE(received.project.contains(key)) << key;
  }
  db::QueryOption unchanged;
  try {
    Query(R"({"rolesId":["r2"]})", &unchanged);
  } catch (...) {
  }
  // Read from the store's own record because Query may throw before it fills unchanged.
  EXPECT_EQ(json::Marshal(users_->received.back().filter), R"({"rolesId":["r2"]})") << "a list is passed on as it is";
}

TEST_P(QueryUserTest, CreationTimeTextsAreReadInTheLocalZone) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  db::QueryOption received;
  Query(R"({"createTime":{"$gte":"2024-05-01","$exists":true}})", &received);
  // The expected text follows the order in which Marshal writes keys, with $exists ahead of $gte.
  // $exists holds no time text and keeps its value.
  EXPECT_EQ(json::Marshal(received.filter), R"({"createTime":{"$exists":true,"$gte":"2024-05-01 00:00:00"}})");
  Query(R"({"createTime":"2024-05-01"})", &received);
  EXPECT_EQ(json::Marshal(received.filter), R"({"createTime":"2024-05-01"})") << "a bare text is passed on";

  const Refusal bad = RefusalOf([&] { Query(R"({"createTime":{"$gte":"2024-13-01"}})"); });
  EXPECT_EQ(bad.code, 120050006);
  EXPECT_EQ(bad.status, 400);
}

TEST_P(QueryUserTest, FailedLinkReadsAndUserReadsAreCoded) {
  users_->fail_links = true;
  EXPECT_EQ(RefusalOf([&] { Query(R"({"rolesId":"r2"})"); }).code, 120060004);
  users_->fail_links = false;
  // This filter has no link condition, so the failure comes from the user read and not from the
  // links.
  const Refusal unreadable = RefusalOf([&] { Query(R"({"noSuchColumn":{"$gt":1}})"); });
  EXPECT_EQ(unreadable.code, 120180001) << "the user read's failure is wrapped";
}

ACQUISITION_INSTANTIATE(QueryUserTest);

}  // namespace
}  // namespace acquisition::testing
