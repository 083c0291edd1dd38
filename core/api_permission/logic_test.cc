// The refused-call records: the list option's rewrites as one golden table, and the
// records with their users on SQLite and PostgreSQL (the related-user projection with one
// user read per page, a user that is gone, a PATCH of "user.id", the first record of a
// project without the table, the writes of an id no record has).
#include <gtest/gtest.h>

#include "core/api_permission/logic_impl.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/servers.h"
#include "lib/util/loose_values.h"
#include "lib/testing/refusals.h"

namespace api_permission::logic {
namespace {

using ::testing_support::Doc;

db::QueryOption Option(std::string_view text) { return db::QueryOption::FromJson(json::Parse(text)); }

using ::testing_support::CodeOf;

TEST(APIPermissionOptionTest, UserIdAndTimeRewrites) {
  struct Case {
    const char* option;
    const char* filter;      // after the rewrite
    const char* projection;  // after the rewrite
  };
  const Case cases[] = {
      {R"({})", R"({})", R"({})"},
      {R"({"filter":{"userId":"u1"}})", R"({"user":"u1"})", R"({"user.id":1,"user.name":1})"},
      // An operator document moves whole; a document without operators and a number stay.
      {R"({"filter":{"$and":[{"userId":{"$in":["u1","u2"]}}]}})", R"({"$and":[{"user":{"$in":["u1","u2"]}}]})",
       R"({"user.id":1,"user.name":1})"},
      {R"({"filter":{"$and":[{"userId":{"a":1}}]}})", R"({"$and":[{"userId":{"a":1}}]})",
       R"({"user.id":1,"user.name":1})"},
      {R"({"filter":{"userId":5}})", R"({"userId":5})", R"({"user.id":1,"user.name":1})"},
      // The "$or" lists inside an "$and" document, and the top-level "$or".
      {R"({"filter":{"$and":[{"$or":[{"userId":"u1"}]}],"$or":[{"userId":{"$ne":"u2"}}]}})",
       R"({"$and":[{"$or":[{"user":"u1"}]}],"$or":[{"user":{"$ne":"u2"}}]})", R"({"user.id":1,"user.name":1})"},
      // A filter key naming a user field joins the projection.
      {R"({"filter":{"user.name":"ann"}})", R"({"user.name":"ann"})", R"({"user.name":1})"},
      // The top-level time reads local times; slashes stay text; a nested time is left.
      {R"({"filter":{"time":{"$gte":"2024-03-01","$lt":"2024-03-02 10:30:00"}}})",
       R"({"time":{"$gte":"2024-03-01 00:00:00","$lt":"2024-03-02 10:30:00"}})", R"({})"},
      {R"({"filter":{"time":{"$gte":"2024/03/01"}}})", R"({"time":{"$gte":"2024/03/01"}})", R"({})"},
      {R"({"filter":{"$and":[{"time":{"$gte":"2024-03-01"}}]}})", R"({"$and":[{"time":{"$gte":"2024-03-01"}}]})",
       R"({})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.option);
    db::QueryOption option = Option(k.option);
    PrepareOption(option);
    EXPECT_EQ(option.filter, Doc(k.filter));
    EXPECT_EQ(option.project, Doc(k.projection));
  }
}

class APIPermissionTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    records_ = std::make_shared<APIPermission>(std::make_shared<store::APIPermission>(client_, user::store::NewReads(client_)));
  }

  void AddUsers() {
    client_->CreateDB(project_);
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::UserRole(), &entity::UserDept()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    std::vector<db::Record> rows;
    for (const char* doc : {R"({"id":"u1","name":"ann","password":"h1"})", R"({"id":"u2","name":"bob","password":"h2"})"}) {
      rows.push_back({entity::UserSchema().ToEntity(Doc(doc)), &entity::UserSchema().Table()});
    }
    client_->Save(c_, project_, "user", &rows);
  }

  std::string Add(std::string_view text) {
    json::object doc = Doc(text);
    records_->Create(c_, project_, doc);
    return std::string(doc.at("id").as_string());
  }

  std::shared_ptr<APIPermission> records_;
};

TEST_P(APIPermissionTest, FirstRecordOfAProjectWithoutTheTable) {
  EXPECT_TRUE(records_->Query(c_, project_, {}).docs.empty());
  const std::string id = Add(R"({"url":"/core/user","method":"POST","user":{"id":"u9"}})");
  EXPECT_EQ(id.size(), 24u);
  const json::object read = records_->Get(c_, project_, id);
  EXPECT_EQ(read.at("url"), "/core/user");
  EXPECT_TRUE(read.contains("time")) << "the insertion time fills a record without one";
}

TEST_P(APIPermissionTest, RecordsWithTheirUsers) {
  AddUsers();
  const std::string a = Add(R"({"url":"/a","user":{"id":"u1"},"time":"2024-03-01 08:00:00"})");
  const std::string b = Add(R"({"url":"/b","user":{"id":"u2"},"time":"2024-03-02 08:00:00"})");
  const std::string gone = Add(R"({"url":"/c","user":{"id":"u-gone"},"time":"2024-03-03 08:00:00"})");

  // Without a projection a list carries only the ids.
  Page plain = records_->Query(c_, project_, {});
  ASSERT_EQ(plain.docs.size(), 3u);
  EXPECT_EQ(plain.count, 0);
  EXPECT_FALSE(plain.docs[0].contains("url"));

  Page named = records_->Query(
      c_, project_, Option(R"({"withCount":true,"project":{"url":1,"user.name":1},"sort":{"time":1}})"));
  ASSERT_EQ(named.docs.size(), 3u);
  EXPECT_EQ(named.count, 3);
  EXPECT_EQ(named.docs[0].at("url"), "/a");
  EXPECT_EQ(named.docs[0].at("user").at("name"), "ann");
  EXPECT_FALSE(named.docs[0].at("user").as_object().contains("password"));
  EXPECT_EQ(named.docs[2].at("user"), json::Parse(R"({"id":"u-gone"})")) << "a user that is gone keeps its id";

  Page of_bob = records_->Query(c_, project_, Option(R"({"filter":{"userId":"u2"}})"));
  ASSERT_EQ(of_bob.docs.size(), 1u);
  EXPECT_EQ(of_bob.docs[0].at("id"), json::value(b));
  EXPECT_EQ(of_bob.docs[0].at("user").at("name"), "bob");

  Page either = records_->Query(c_, project_, Option(R"({"filter":{"$and":[{"userId":{"$in":["u1","u2"]}}]}})"));
  EXPECT_EQ(either.docs.size(), 2u);
  Page by_time = records_->Query(
      c_, project_, Option(R"({"filter":{"time":{"$gte":"2024-03-02","$lt":"2024-03-03 08:00:00"}}})"));
  ASSERT_EQ(by_time.docs.size(), 1u);
  EXPECT_EQ(by_time.docs[0].at("id"), json::value(b));

  // GET attaches the user read with its links; one that is gone is an empty user.
  EXPECT_EQ(records_->Get(c_, project_, a).at("user").at("name"), "ann");
  const json::object lost = records_->Get(c_, project_, gone);
  EXPECT_FALSE(lost.at("user").as_object().contains("name"));
  EXPECT_EQ(records_->Get(c_, project_, "nope"), json::object());

  // A PATCH of "user.id" alone moves the record and leaves the other columns.
  json::object patch = Doc(R"({"user.id":"u2"})");
  util::loose::NestingUpdateMerge(&patch);
  patch.erase("user.id");
  records_->Update(c_, project_, a, patch);
  const json::object moved = records_->Get(c_, project_, a);
  EXPECT_EQ(moved.at("user").at("name"), "bob");
  EXPECT_EQ(moved.at("url"), "/a");

  EXPECT_EQ(CodeOf([&] { records_->Update(c_, project_, "nope", Doc(R"({"url":"/x"})")); }), 100030002);
  EXPECT_EQ(CodeOf([&] { records_->Replace(c_, project_, "nope", Doc(R"({"url":"/x"})")); }), 100030002);
  EXPECT_EQ(CodeOf([&] { records_->Delete(c_, project_, "nope"); }), 100030002);
  EXPECT_NE(CodeOf([&] { records_->Update(c_, project_, a, Doc(R"({"time":"2024/03/01"})")); }), 0);
  EXPECT_NE(CodeOf([&] { Add(R"({"id":")" + b + R"("})"); }), 0) << "an id that exists fails at the store";
  records_->Delete(c_, project_, b);
  EXPECT_EQ(records_->Query(c_, project_, {}).docs.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Engines, APIPermissionTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace api_permission::logic
