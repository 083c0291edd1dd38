// The read-through steps every cache shares, run over each cache of one document.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/cache/cache_fixture.h"
#include "lib/redis/redis_test_support.h"

namespace cache {
namespace {

using namespace std::chrono_literals;
using redisdb::testing::ErrorOf;
using testing::CountingData;

// One cache kind as the tests see it: where its document is put, how it is read, counted and
// dropped, and which Redis field holds it, so that one test body runs over caches with different
// signatures.
struct ReadThrough {
  std::string name;
  // Where the data acquisition keeps the document of the id (CountingData::Put key).
  std::function<std::string(const std::string& id)> source;
  std::function<int(const CountingData&)> reads;
  // The document read, as JSON text.
  std::function<std::string(Caches&, const ctx::Context&, const std::string& project, const std::string& id)> read;
  // Has to drop both the process entry and the Redis field; with either left, the next read would
  // answer the old document.
  std::function<void(Caches&, const ctx::Context&, const std::string& project, const std::string& id)> forget;
  std::string hash_kind;         // the hash is {project}:{hash_kind}
  std::string field;             // empty: the id
  std::string unreadable_error;  // the prefix of a stored text that cannot be read; empty: the reader's own error
};

// The source counter five of the kinds share; records count in get_datas and settings in queries.
int Gets(const CountingData& d) { return d.gets; }

// The name of an entry also ends up in the test's name, so a new one must be unique and keep to
// letters, digits and underscores, as gtest requires.
std::vector<ReadThrough> Cases() {
  return {
      ReadThrough{"record", [](const std::string& id) { return "data/t1/" + id; },
                  [](const CountingData& d) { return d.get_datas.load(); },
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    json::value record;
                    // No shape is passed, so the record keeps the members it was stored with and
                    // its text can be compared with the document put.
                    caches.records->Get(c, p, "t1", json::value(id), record);
                    return json::Marshal(record);
                  },
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    caches.records->TriggerDelete(c, p, "t1", json::value(id));
                  },
                  "t1", "", "解序列化工作表记录错误,"},
      ReadThrough{"user", [](const std::string& id) { return "user/" + id; }, Gets,
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    return json::Marshal(*caches.users->Get(c, p, id));
                  },
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    caches.users->TriggerDelete(c, p, id);
                  },
                  "user", "", "解析内存数据库数据错误,"},
      ReadThrough{"department", [](const std::string& id) { return "dept/" + id; }, Gets,
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    return json::Marshal(*caches.departments->Get(c, p, id));
                  },
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    caches.departments->TriggerDelete(c, p, id);
                  },
                  "dept", "", "解析内存数据库数据错误,"},
      ReadThrough{"role", [](const std::string& id) { return "role/" + id; }, Gets,
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    return json::Marshal(*caches.roles->Get(c, p, id));
                  },
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    caches.roles->TriggerDelete(c, p, id);
                  },
                  "role", "", "解析内存数据库数据错误,"},
      ReadThrough{"table", [](const std::string& id) { return "table/" + id; }, Gets,
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    json::value table;
                    caches.tables->Get(c, p, id, table);
                    return json::Marshal(table);
                  },
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    caches.tables->TriggerDelete(c, p, id);
                  },
                  "table", "", "解序列化工作表详情错误,"},
      ReadThrough{"settings", [](const std::string&) { return "query/setting"; },
                  [](const CountingData& d) { return d.queries.load(); },
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string&) {
                    // Settings are one document per project: source, read and forget all ignore
                    // the id, and the field is fixed to "setting".
                    return json::Marshal(*caches.settings->Get(c, p));
                  },
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string&) {
                    caches.settings->TriggerDelete(c, p);
                  },
                  "setting", "setting", ""},
      ReadThrough{"system_variable", [](const std::string& id) { return "systemVariable/" + id; }, Gets,
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    return json::Marshal(*caches.system_variables->Get(c, p, id));
                  },
                  [](Caches& caches, const ctx::Context& c, const std::string& p, const std::string& id) {
                    caches.system_variables->TriggerDelete(c, p, id);
                  },
                  "system_variable", "", "解析内存数据库数据错误,"},
  };
}

// Runs each TEST_P once per entry of Cases(), the entry coming from GetParam() and the caches,
// clock and data source from CacheTest.
class ReadThroughSuite : public testing::CacheTest, public ::testing::WithParamInterface<ReadThrough> {
 protected:
  const ReadThrough& kind() const { return GetParam(); }
  std::string Read(const std::string& id) { return kind().read(*caches_, c_, project_, id); }
  std::string Hash() { return Key({kind().hash_kind}); }
  // For id "a1" this is "a1" for a user and "setting" for the settings.
  std::string FieldOf(const std::string& id) { return kind().field.empty() ? id : kind().field; }
};

// Walks one document through the levels in order: miss, process hit, Redis hit after expiry, then
// a read-through after forgetting. Each step relies on the entries the step before left behind.
TEST_P(ReadThroughSuite, MissProcessHitRedisHitAndReadThroughAfterForgetting) {
  const json::object doc{{"id", "a1"}, {"name", "first"}};
  data_->Put(kind().source("a1"), doc);

  EXPECT_EQ(Read("a1"), json::Marshal(doc));
  EXPECT_EQ(kind().reads(*data_), 1);
  EXPECT_EQ(Field(Hash(), FieldOf("a1")), json::Marshal(doc)) << "the miss writes the field back";

  const size_t before = commands();
  EXPECT_EQ(Read("a1"), json::Marshal(doc));
  EXPECT_EQ(commands(), before) << "a process hit sends no Redis command";

  // Exactly the entry lifetime: ProcessTable counts an entry as expired once expires <= now, so
  // the boundary itself already misses.
  clock_.Advance(60s);
  EXPECT_EQ(Read("a1"), json::Marshal(doc));
  EXPECT_GT(commands(), before) << "after 60 s the entry is read from Redis";
  EXPECT_EQ(kind().reads(*data_), 1) << "a Redis hit does not read through";

  // Without the drop, the read would still answer "first" from the process entry the last read
  // stored, and the source count would stay at 1.
  const json::object changed{{"id", "a1"}, {"name", "second"}};
  data_->Put(kind().source("a1"), changed);
  kind().forget(*caches_, c_, project_, "a1");
  EXPECT_EQ(Read("a1"), json::Marshal(changed));
  EXPECT_EQ(kind().reads(*data_), 2);
}

// The failures are staged so that no read succeeds: one success would leave a process entry, and
// later reads would be answered from it without reaching the step under test.
TEST_P(ReadThroughSuite, EachStepFailsWithItsOwnText) {
  data_->Put(kind().source("a1"), json::object{{"id", "a1"}});

  // A separate set of caches, so the fixture's own stay usable; the read fails at the Redis
  // lookup, before the source is asked.
  Caches no_redis(Sources{ClosedRedis(), data_, clock_.Clock(), 600s});
  std::string error = ErrorOf([&] { kind().read(no_redis, c_, project_, "a1"); });
  EXPECT_TRUE(error.starts_with("查询内存数据库错误,")) << error;

  // The lookup still works and misses, the source answers, and just the write-back is refused; the
  // read then fails although the document was fetched.
  redis_.counter->Refuse({"HMSET", "HSETNX"});
  error = ErrorOf([&] { Read("a1"); });
  EXPECT_TRUE(error.starts_with("更新内存数据库错误,")) << error;
  EXPECT_NE(error.find("NOPERM"), std::string::npos) << error;
  redis_.counter->Refuse({});

  data_->FailWith("acquisition down");
  error = ErrorOf([&] { Read("a1"); });
  EXPECT_EQ(error, "查询接口错误,acquisition down");
  EXPECT_EQ(Field(Hash(), FieldOf("a1")), std::nullopt) << "a failed read-through stores nothing";

  // The source is still failing here, so an error with the reader's prefix shows that the stored
  // text was found and decoded without a read-through.
  redis().HSet(Hash(), redisdb::FieldValues{{FieldOf("a1"), "{broken"}});
  error = ErrorOf([&] { Read("a1"); });
  EXPECT_FALSE(error.empty());
  // The settings entry has an empty prefix, which any text starts with, so for it the non-empty
  // check above is the one that counts.
  EXPECT_TRUE(error.starts_with(kind().unreadable_error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Caches, ReadThroughSuite, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cache
