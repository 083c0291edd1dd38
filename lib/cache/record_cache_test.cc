#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "lib/cache/cache_fixture.h"
#include "lib/cache/change_notices.h"
#include "lib/entity/model_records.h"
#include "lib/redis/address.h"
#include "lib/redis/redis_test_support.h"
#include "lib/redis/subscriber.h"

namespace cache {
namespace {

using namespace std::chrono_literals;

class RecordCacheTest : public testing::CacheTest {
 protected:
  RecordCache& records() { return *caches_->records; }
  json::value Read(std::string_view table, const json::value& id, const entity::ValueRecord* shape = nullptr) {
    json::value target;
    records().Get(c_, project_, table, id, target, shape);
    return target;
  }
};

TEST_F(RecordCacheTest, NumberAndTextIdsShareEntries) {
  data_->Put("data/t1/12", json::object{{"id", 12}, {"name", "twelve"}});
  EXPECT_EQ(Read("t1", json::value(12)).at("name"), "twelve");
  const size_t before = commands();
  EXPECT_EQ(Read("t1", json::value("12")).at("name"), "twelve");
  EXPECT_EQ(commands(), before);
  records().TriggerDelete(c_, project_, "t1", json::value("12"));
  EXPECT_EQ(Field(Key({"t1"}), "12"), std::nullopt);
  Read("t1", json::value(12.0));
  EXPECT_EQ(data_->get_datas, 2) << "12.0 is the record 12, read again after the delete";
}

TEST_F(RecordCacheTest, ManyRecordsAreForgottenInOneCommand) {
  for (const char* id : {"r1", "r2", "r3"}) data_->Put(std::string("data/t1/") + id, json::object{{"id", id}});
  for (const char* id : {"r1", "r2", "r3"}) Read("t1", json::value(id));
  ASSERT_EQ(data_->get_datas, 3);

  const size_t before = commands();
  records().TriggerDeleteMany(c_, project_, "t1", {"r1", "r3"});
  EXPECT_EQ(commands(), before + 1) << "one HDEL for all of them";
  EXPECT_EQ(Field(Key({"t1"}), "r1"), std::nullopt);
  EXPECT_EQ(Field(Key({"t1"}), "r3"), std::nullopt);
  EXPECT_NE(Field(Key({"t1"}), "r2"), std::nullopt) << "a record not named stays";
  const size_t checked = commands();
  records().TriggerDeleteMany(c_, project_, "t1", {});
  EXPECT_EQ(commands(), checked) << "no command for no record";

  // The process entries go too: the forgotten records are read through again, the other not.
  for (const char* id : {"r1", "r2", "r3"}) Read("t1", json::value(id));
  EXPECT_EQ(data_->get_datas, 5);
}

TEST_F(RecordCacheTest, AnIdOfAnotherKindReadsTheEmptyId) {
  data_->Put("data/t1/", json::object{{"name", "empty id"}});
  EXPECT_EQ(Read("t1", json::array{1, 2}).at("name"), "empty id");
  EXPECT_EQ(Field(Key({"t1"}), ""), R"({"name":"empty id"})");
}

TEST_F(RecordCacheTest, AStoredNullLeavesTheTargetAsItWas) {
  redis().HSet(Key({"t1"}), redisdb::FieldValues{{"r1", "null"}});
  for (int pass = 0; pass < 2; ++pass) {  // from Redis, then from the process entry
    json::value target = json::object{{"kept", true}};
    records().Get(c_, project_, "t1", json::value("r1"), target);
    EXPECT_EQ(target, (json::object{{"kept", true}})) << pass;
  }
  EXPECT_EQ(data_->get_datas, 0);
}

TEST_F(RecordCacheTest, ReadersOfAnotherShapeDecodeTheStoredText) {
  data_->Put("data/t1/r1", json::object{{"id", "r1"}, {"name", "asset"}, {"extra", 1}});
  json::value generic = Read("t1", json::value("r1"));
  EXPECT_EQ(generic.at("extra"), 1);
  json::value typed = Read("t1", json::value("r1"), &entity::TableFunctionDataSchemaStruct());
  EXPECT_EQ(typed.at("name"), "asset");
  EXPECT_FALSE(typed.as_object().contains("extra")) << "read into the record shape";
  EXPECT_TRUE(typed.as_object().contains("_settings"));

  // A hit hands out a copy: changing it changes nothing stored.
  generic.as_object()["name"] = "changed";
  EXPECT_EQ(Read("t1", json::value("r1")).at("name"), "asset");
  EXPECT_EQ(data_->get_datas, 1);

  redis().HSet(Key({"t2"}), redisdb::FieldValues{{"r1", R"({"name":5})"}});
  json::value target;
  EXPECT_TRUE(redisdb::testing::ErrorOf([&] {
                records().Get(c_, project_, "t2", json::value("r1"), target, &entity::TableFunctionDataSchemaStruct());
              }).starts_with("解序列化工作表记录错误,"));
  Read("t2", json::value("r1"));  // stored for the generic shape
  EXPECT_TRUE(redisdb::testing::ErrorOf([&] {
                records().Get(c_, project_, "t2", json::value("r1"), target, &entity::TableFunctionDataSchemaStruct());
              }).starts_with("解序列化工作表详情错误,"));
}

TEST_F(RecordCacheTest, TablesAndIdsHoldingColonsNeverMeet) {
  // Table "a:b" record "c" and table "a" record "b:c" share "p:a:b:c" once joined.
  data_->Put("data/a:b/c", json::object{{"of", "a:b"}});
  data_->Put("data/a/b:c", json::object{{"of", "a"}});
  EXPECT_EQ(Read("a:b", json::value("c")).at("of"), "a:b");
  EXPECT_EQ(Read("a", json::value("b:c")).at("of"), "a");
  EXPECT_EQ(Read("a:b", json::value("c")).at("of"), "a:b");
  EXPECT_EQ(Field(Key({"a:b"}), "c"), R"({"of":"a:b"})") << "the Redis key forms stay joined";
  EXPECT_EQ(Field(Key({"a"}), "b:c"), R"({"of":"a"})");
}

TEST_F(RecordCacheTest, AWriteBackThatRacedAWriterExpires) {
  // A reader reads the old record, a writer changes it and forgets the cached one, then
  // the reader writes the old record back. The hash's lifetime bounds how long it lives.
  RecordCache reader(MakeSources(1s));
  data_->Put("data/t1/r1", json::object{{"v", "old"}});
  data_->CloseGate();
  redisdb::testing::OnExit open_gate([&] { data_->OpenGate(); });  // no read stays held when a check fails
  auto read = std::async(std::launch::async, [&] {
    json::value target;
    reader.Get(c_, project_, "t1", json::value("r1"), target);
    return target;
  });
  ASSERT_TRUE(data_->WaitForHeld(1));
  records().TriggerDelete(c_, project_, "t1", json::value("r1"));
  data_->OpenGate();
  EXPECT_EQ(read.get().at("v"), "old");
  EXPECT_EQ(Field(Key({"t1"}), "r1"), R"({"v":"old"})");
  EXPECT_GT(Ttl(Key({"t1"})), 0) << "the written-back hash got an expiry";

  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (Field(Key({"t1"}), "r1") && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Field(Key({"t1"}), "r1"), std::nullopt) << "the stale record is gone";
}

}  // namespace
}  // namespace cache

namespace cache {
namespace {

// A cache that follows the change notices: a drop tells the other instances beside its
// HDEL, one notice for the model; a notice naming a model (or one of its records) drops this
// process's copies of the model's records, one naming nothing clearly drops all; while
// the subscription is not current nothing is kept in process.
TEST_F(RecordCacheTest, FollowingTheNoticesKeepsEveryInstancesCopiesTrue) {
  bool current = true;
  auto notices = std::make_shared<ChangeNotices>([&] { return current; });
  records().FollowNotices(notices);
  for (const char* id : {"r1", "r2"}) data_->Put(std::string("data/t1/") + id, json::object{{"id", id}});
  data_->Put("data/t2/r1", json::object{{"id", "r1"}});
  const auto hits_process = [&](const char* table, const char* id) {
    const size_t before = commands();
    Read(table, json::value(id));
    return commands() == before;
  };
  for (const char* id : {"r1", "r2"}) Read("t1", json::value(id));
  Read("t2", json::value("r1"));
  EXPECT_TRUE(hits_process("t1", "r2"));

  std::string address;
  REQUIRE_SERVER(address, "CORE_TEST_REDIS");
  std::promise<void> subscribed;
  std::mutex mu;
  std::vector<std::string> told;
  redisdb::Subscriber feed(redisdb::ParseAddress(address), {}, {std::string(kChangeNoticesChannel)},
                           {.subscribed = [&] { subscribed.set_value(); },
                            .message =
                                [&](std::string_view, std::string_view payload) {
                                  std::lock_guard lock(mu);
                                  told.emplace_back(payload);
                                },
                            .lost = nullptr});
  ASSERT_EQ(subscribed.get_future().wait_for(30s), std::future_status::ready);
  records().TriggerDeleteMany(c_, project_, "t1", {"r1"});
  EXPECT_EQ(Field(Key({"t1"}), "r1"), std::nullopt);
  const auto limit = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (!told.empty() || std::chrono::steady_clock::now() > limit) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(ParseNotice(told[0])->kind, kRecordKind);
    EXPECT_EQ(ParseNotice(told[0])->id, "t1");
  }

  // Heard from another instance: the model's copies go, another model's stay.
  Read("t1", json::value("r1"));
  notices->Heard(NoticeText(project_, kRecordKind, std::string("t1") + kRecordNoticeSeparator + "r2"));
  EXPECT_FALSE(hits_process("t1", "r1"));
  EXPECT_FALSE(hits_process("t1", "r2"));
  EXPECT_TRUE(hits_process("t2", "r1"));
  notices->Heard(R"({"no":"project"})");
  EXPECT_FALSE(hits_process("t2", "r1")) << "a notice naming nothing clearly drops everything";

  current = false;
  EXPECT_FALSE(hits_process("t2", "r1"));
  EXPECT_FALSE(hits_process("t2", "r1")) << "nothing kept while a change could pass unheard";
  current = true;
  Read("t2", json::value("r1"));
  EXPECT_TRUE(hits_process("t2", "r1"));
}

}  // namespace
}  // namespace cache
