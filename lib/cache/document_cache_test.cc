/*
 * Checks the caches for single documents, flows and settings against Redis and a counting data
 * source. The tests seed one of the two, read through a cache, and compare the answer, the stored
 * fields and the number of source reads. That number shows which level answered. The fixture
 * supplies the project, the caches and a clock that moves only when told to.
 */
#include <gtest/gtest.h>

#include "lib/cache/cache_fixture.h"
#include "lib/entity/model_records.h"
#include "lib/redis/redis_test_support.h"

namespace cache {
namespace {

using namespace std::chrono_literals;
using redisdb::testing::ErrorOf;

using DocumentCacheTest = testing::CacheTest;

TEST_F(DocumentCacheTest, ListsKeepTheOrderOfTheIds) {
  data_->Put("dept/a", json::object{{"id", "a"}});
  data_->Put("dept/b", json::object{{"id", "b"}});
  auto list = caches_->departments->GetByList(c_, project_, {"a", "b", "a", "none"});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].at("id"), "a");
  EXPECT_EQ(list[1].at("id"), "b");
  EXPECT_EQ(list[2].at("id"), "a");
  EXPECT_EQ(list[3], json::object()) << "an unknown id is the empty document";
  EXPECT_EQ(Field(Key({"dept"}), "none"), "{}");
  // Four ids cost three reads: a, b and none. The second "a" comes from the process table.
  EXPECT_EQ(data_->gets, 3);

  data_->FailWith("down");
  // "a" is still answered from the cache; "c" is the first id to need the failing source, and its
  // error ends the list.
  EXPECT_EQ(ErrorOf([&] { caches_->departments->GetByList(c_, project_, {"a", "c"}); }), "查询接口错误,down");
}

// Only Redis holds the role, so the first read must decode the stored text and never ask the
// source.
TEST_F(DocumentCacheTest, RoleInRedisIsDecodedAndKept) {
  redis().HSet(Key({"role"}), redisdb::FieldValues{{"r1", R"({"id":"r1","name":"admin"})"}});
  EXPECT_EQ(caches_->roles->Get(c_, project_, "r1")->at("name"), "admin");
  const size_t before = commands();
  caches_->roles->Get(c_, project_, "r1");
  // An unchanged command count shows the second read was answered in process, without Redis.
  EXPECT_EQ(commands(), before);
  EXPECT_EQ(data_->gets, 0);
}

TEST_F(DocumentCacheTest, SystemVariableTriggerDeleteClearsItsUid) {
  const std::string by_id = Key({"system_variable"}), by_uid = Key({"system_variable", "uid"});
  redis().HSet(by_id, redisdb::FieldValues{{"v1", R"({"id":"v1","uid":"U1"})"}, {"v2", R"({"id":"v2"})"}});
  // U1 belongs to v1, the empty field stands for a variable without a uid, and U2 is a bystander
  // that must survive each delete.
  redis().HSet(by_uid, redisdb::FieldValues{{"U1", "{}"}, {"", "{}"}, {"U2", "{}"}});
  auto& variables = *caches_->system_variables;
  variables.by_uid().Set({project_, "U1"}, std::make_shared<const json::object>());
  variables.by_uid().Set({project_, ""}, std::make_shared<const json::object>());

  variables.TriggerDelete(c_, project_, "v1");
  EXPECT_EQ(Field(by_id, "v1"), std::nullopt);
  EXPECT_EQ(Field(by_uid, "U1"), std::nullopt);
  EXPECT_EQ(variables.by_uid().Get({project_, "U1"}), std::nullopt);
  // Deleting a variable that has a uid must leave the empty uid's entry alone.
  EXPECT_TRUE(Field(by_uid, ""));

  variables.TriggerDelete(c_, project_, "v2");  // without "uid": the entries of the empty uid
  EXPECT_EQ(Field(by_id, "v2"), std::nullopt);
  EXPECT_EQ(Field(by_uid, ""), std::nullopt);
  EXPECT_EQ(variables.by_uid().Get({project_, ""}), std::nullopt);
  EXPECT_TRUE(Field(by_uid, "U2"));

  // An id the hash does not hold is no error, and the other entries stay.
  variables.TriggerDelete(c_, project_, "never-stored");
  EXPECT_TRUE(Field(by_uid, "U2"));
  SystemVariableCache closed(Sources{ClosedRedis(), data_, clock_.Clock(), 600s});
  // Only the start is compared, since the rest is the connection error's own text.
  EXPECT_TRUE(ErrorOf([&] { closed.TriggerDelete(c_, project_, "v1"); }).starts_with("查询数据错误, "));
}

TEST_F(DocumentCacheTest, TableStoredAsNullIsReadAgain) {
  // The text "null" counts as no entry: the source is asked and the field overwritten.
  redis().HSet(Key({"table"}), redisdb::FieldValues{{"m1", "null"}});
  data_->Put("table/m1", json::object{{"id", "m1"}, {"title", "pump"}});
  json::value model;
  caches_->tables->Get(c_, project_, "m1", model, &entity::TableFunctionSchemaStruct());
  EXPECT_EQ(model.at("title"), "pump");
  EXPECT_TRUE(model.as_object().contains("device")) << "read into the model shape";
  // Redis gets the source's document, without the "device" member that the model shape added to
  // the caller's value.
  EXPECT_EQ(Field(Key({"table"}), "m1"), R"({"id":"m1","title":"pump"})");
  json::value generic;
  caches_->tables->Get(c_, project_, "m1", generic);
  EXPECT_EQ(generic, (json::object{{"id", "m1"}, {"title", "pump"}}));
  // The second read, into a generic value, needed no further source read although the first one
  // used a schema.
  EXPECT_EQ(data_->gets, 1);
}

TEST_F(DocumentCacheTest, FlowsOfATypeLiveSixtySeconds) {
  EXPECT_TRUE(caches_->flows->GetByType(project_, "none")->empty());
  EXPECT_EQ(data_->last_query.at("flow").at("filter"), (json::object{{"type", "none"}}));
  EXPECT_FALSE(data_->last_query.at("flow").at("project").as_object().empty());
  caches_->flows->GetByType(project_, "none");
  EXPECT_EQ(data_->queries, 1) << "the empty list is kept";

  // The key carries the quotes because the source builds it from the filter value's JSON text.
  data_->Put(R"(query/flow/type="none")", json::array{json::object{{"id", "f1"}}});
  // Exactly 60 seconds is already enough: the kept empty list is no longer answered and the new
  // flow appears.
  clock_.Advance(60s);
  EXPECT_EQ(caches_->flows->GetByType(project_, "none")->size(), 1u);

  data_->FailWith("down");
  // Caught by type, so the test fails if the error is anything but a PartialListError.
  try {
    caches_->flows->GetByType(project_, "other");
    FAIL() << "no error";
  } catch (const PartialListError& e) {
    EXPECT_STREQ(e.what(), "按类型查询流程错误,查询接口错误,down");
  }
}

TEST_F(DocumentCacheTest, SettingsAreDroppedWholeAndNameWarningKinds) {
  // Two kinds are named "flood". The first has the number 7 as its id and is skipped, so the
  // lookup goes on to k3.
  const json::object settings{
      {"id", "s"},
      {"warning", json::object{{"warningkind", json::array{json::object{{"id", "k1"}, {"name", "fire"}},
                                                           json::object{{"id", 7}, {"name", "flood"}},
                                                           json::object{{"id", "k3"}, {"name", "flood"}}}}}}};
  data_->Put("query/setting", settings);
  EXPECT_EQ(caches_->settings->GetByWarnKindName(c_, project_, "flood"), "k3")
      << "a kind without a text id is passed over";
  EXPECT_EQ(caches_->settings->GetByWarnKindName(c_, project_, "fire"), "k1");
  EXPECT_EQ(ErrorOf([&] { caches_->settings->GetByWarnKindName(c_, project_, "quake"); }), "未找到数据");
  // Three lookups, the failed one included, share one query.
  EXPECT_EQ(data_->queries, 1);

  // A field of another name shows that the delete is not limited to a single entry.
  redis().HSet(Key({"setting"}), redisdb::FieldValues{{"other", "{}"}});
  caches_->settings->TriggerDelete(c_, project_);
  EXPECT_EQ(redis().Exists({Key({"setting"})}), 0) << "the whole hash goes";
  caches_->settings->TriggerDelete(c_, project_);  // no hash: nothing to do

  // Settings without a "warning" member give the same not-found error as an unknown name. The
  // second query shows that the delete made the cache ask again.
  data_->Put("query/setting", json::object{{"id", "s"}});
  EXPECT_EQ(ErrorOf([&] { caches_->settings->GetByWarnKindName(c_, project_, "fire"); }), "未找到数据");
  EXPECT_EQ(data_->queries, 2);
}

TEST_F(DocumentCacheTest, TemplateExpressionsReadThroughTheCaches) {
  ExprRecords records(caches_);
  data_->Put("table/m1", json::object{{"id", "m1"}});
  data_->Put("dept/d1", json::object{{"id", "d1"}});
  data_->Put("user/u1", json::object{{"id", "u1"}});
  data_->Put("data/m1/r1", json::object{{"id", "r1"}});
  data_->Put("systemVariable/v1", json::object{{"id", "v1"}, {"value", json::array{1, 2}}});
  EXPECT_EQ(records.Table(c_, project_, "m1").at("id"), "m1");
  EXPECT_EQ(records.Department(c_, project_, "d1").at("id"), "d1");
  EXPECT_EQ(records.User(c_, project_, "u1").at("id"), "u1");
  EXPECT_EQ(records.TableRecord(c_, project_, "m1", "r1").at("id"), "r1");
  EXPECT_EQ(records.SystemVariableValue(c_, project_, "v1"), (json::array{1, 2}));
  // The source answers an unknown id with an empty document, and its missing value is read as
  // null, not thrown as an error.
  EXPECT_EQ(records.SystemVariableValue(c_, project_, "none"), nullptr);
}

}  // namespace
}  // namespace cache
