/*
 * Tests the shared cache helpers: key building, the in-process table, single-field hash writes,
 * login information and online states. The key and table tests need no server, and a manual clock
 * moves the table's time. The CacheRedis tests run against a test server and put their keys under
 * `project_`. They inspect the stored hashes directly, use a closed client to provoke failures,
 * and read the command counter to check how many round trips a list read takes.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "lib/cache/hash_writes.h"
#include "lib/cache/keys.h"
#include "lib/cache/login_info.h"
#include "lib/cache/online.h"
#include "lib/cache/process_table.h"
#include "lib/cache/test_support.h"
#include "lib/entity/model_records.h"
#include "lib/redis/redis_test_support.h"

namespace cache {
namespace {

using namespace std::chrono_literals;
using redisdb::testing::ErrorOf;

TEST(CacheKeys, JoinPartsAndIdTexts) {
  EXPECT_EQ(GetKey({"p", "t", "1"}), "p:t:1");
  EXPECT_EQ(GetKey({"p", "", "x"}), "p::x");
  EXPECT_EQ(GetKey({}), "");
  EXPECT_EQ(IdText(json::value(12)), "12");
  EXPECT_EQ(IdText(json::value("12")), "12");
  EXPECT_EQ(IdText(json::value(true)), "true");
  EXPECT_EQ(IdText(json::value(1.5)), "1.5");
  // An array has no id text and gives an empty one instead of throwing.
  EXPECT_EQ(IdText(json::array{1}), "");
}

TEST(ProcessTable, EntriesLiveSixtySecondsAndHitsDoNotExtendThem) {
  testing::ManualClock clock;
  ProcessTable<int> table(clock.Clock());
  table.Set({"p", "a"}, 1);
  clock.Advance(59s);
  EXPECT_EQ(table.Get({"p", "a"}), 1);
  // Exactly 60 s after the Set the entry is gone, so the limit is exclusive. Had the hit at 59 s
  // extended it, it would still answer here.
  clock.Advance(1s);
  EXPECT_EQ(table.Get({"p", "a"}), std::nullopt);
  table.Set({"p", "a"}, 2);
  EXPECT_EQ(table.Get({"p", "a"}), 2);
  table.Remove({"p", "a"});
  EXPECT_EQ(table.Get({"p", "a"}), std::nullopt);
}

// Joined with ":" as GetKey does, both entries would become "p:a:b:c" and the second Set would
// overwrite the first.
TEST(ProcessTable, PartsWithColonsNeverShareAKey) {
  testing::ManualClock clock;
  ProcessTable<std::string> table(clock.Clock());
  table.Set({"p", "a:b", "c"}, "of table a:b");
  table.Set({"p", "a", "b:c"}, "of table a");
  EXPECT_EQ(table.Get({"p", "a:b", "c"}), "of table a:b");
  EXPECT_EQ(table.Get({"p", "a", "b:c"}), "of table a");
  // These parts would join to the same text too, yet were never set, so they must miss.
  EXPECT_EQ(table.Get({"p:a", "b", "c"}), std::nullopt);
}

TEST(ProcessTable, ExpiredEntriesAreSweptEveryTenMinutes) {
  testing::ManualClock clock;
  ProcessTable<int> table(clock.Clock());
  for (int i = 0; i < 5; ++i) table.Set({"p", std::to_string(i)}, i);
  // The first five entries expired long ago but still occupy the table, so the next Set brings the
  // size to 6.
  clock.Advance(9min + 30s);
  table.Set({"p", "late"}, 9);
  EXPECT_EQ(table.Size(), 6u) << "no sweep before ten minutes";
  // Ten minutes are now reached, and the next Set sweeps. The five old entries go; "late" is 30 s
  // old and stays, which with "later" makes 2.
  clock.Advance(30s);
  table.Set({"p", "later"}, 10);
  EXPECT_EQ(table.Size(), 2u) << "the sweep keeps only the live entries";
  EXPECT_EQ(table.Get({"p", "late"}), 9);
}

class CacheRedis : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(address_, "CORE_TEST_REDIS");
    redis_ = testing::ConnectCounted(address_);
    project_ = testing::TestProject();
  }
  redisdb::Client& redis() { return *redis_.client; }
  // Redis answers -1 for a key without an expiry and -2 for a key that does not exist.
  int64_t Ttl(const std::string& key) { return redis().Do({"TTL", key}).integer; }

  std::string address_;
  testing::CountedRedis redis_;
  std::string project_;
  ctx::Context c_;
};

TEST_F(CacheRedis, UpdateAndDeleteOneField) {
  Update(c_, redis(), project_, "dept", "d1", R"({"id":"d1"})");
  EXPECT_EQ(redis().HGet(project_ + ":dept", "d1"), R"({"id":"d1"})");
  EXPECT_EQ(Ttl(project_ + ":dept"), -1) << "Update keeps the hash without an expiry";
  Delete(c_, redis(), project_, "dept", "d1");
  EXPECT_EQ(redis().HGet(project_ + ":dept", "d1"), std::nullopt);
  // Redis removes a hash with its last field, so this deletes from a missing key and must not
  // fail.
  Delete(c_, redis(), project_, "dept", "never");
}

TEST_F(CacheRedis, WriteFieldGivesTheHashAnExpiryOnlyWhenItHasNone) {
  const std::string key = project_ + ":table";
  WriteField(redis(), key, "t1", "{}", 600s);
  const int64_t first = Ttl(key);
  // A range, because the server's clock runs on between the write and the TTL read.
  EXPECT_GT(first, 590);
  EXPECT_LE(first, 600);
  // Shortened to 30 s so that a second write resetting the expiry to 600 s would show.
  redis().Do({"EXPIRE", key, "30"});
  WriteField(redis(), key, "t2", "{}", 600s);
  EXPECT_LE(Ttl(key), 30) << "an existing expiry is kept";

  const std::string kept = project_ + ":kept";
  WriteField(redis(), kept, "t1", "{}", 0s);
  EXPECT_EQ(Ttl(kept), -1) << "a zero lifetime sets none";
}

TEST_F(CacheRedis, FailuresCarryTheRedisText) {
  // Commands on a closed client fail, which reaches the error path of each helper. Only the
  // helper's own prefix is compared, as the client's text follows it.
  auto closed = testing::ConnectCounted(address_);
  closed.client->Close();
  EXPECT_TRUE(
      ErrorOf([&] { Update(c_, *closed.client, project_, "dept", "d1", "{}"); }).starts_with("更新缓存数据错误, "));
  EXPECT_TRUE(ErrorOf([&] { Delete(c_, *closed.client, project_, "dept", "d1"); }).starts_with("删除缓存数据错误, "));
  EXPECT_TRUE(ErrorOf([&] { GetLogin(c_, *closed.client, project_, "u1"); }).starts_with("查询内存数据库错误,"));
  EXPECT_TRUE(ErrorOf([&] {
                GetOnline(c_, *closed.client, project_, "t", json::value("r"));
              }).starts_with("查询内存数据库错误,"));
}

TEST_F(CacheRedis, LoginInformationIsReplacedWholeAndKeepsNoExpiry) {
  EXPECT_TRUE(GetLogin(c_, redis(), project_, "u1").empty());
  SetLogin(c_, redis(), project_, "u1", json::object{{"a", 1}, {"b", "x"}});
  // Leaves out "a": if the two writes were merged, the read below would still find it.
  SetLogin(c_, redis(), project_, "u1", json::object{{"b", "y"}});
  EXPECT_EQ(GetLogin(c_, redis(), project_, "u1"), (json::object{{"b", "y"}}));
  EXPECT_EQ(Ttl(project_ + ":loginInfo"), -1);
  // Written past SetLogin, as truncated JSON. The read itself succeeds, so the error must be the
  // parsing one, not the query one.
  redis().HSet(project_ + ":loginInfo", redisdb::FieldValues{{"bad", "[1"}});
  EXPECT_TRUE(ErrorOf([&] { GetLogin(c_, redis(), project_, "bad"); }).starts_with("解析内存数据库数据错误,"));
}

TEST_F(CacheRedis, OnlineStateOfOneRecord) {
  // A record without a stored state gets a default one: the id asked for, as text, and an empty
  // tableId although "t1" was asked.
  json::object none = GetOnline(c_, redis(), project_, "t1", json::value(12));
  EXPECT_EQ(none, (json::object{{"id", "12"}, {"tableId", ""}, {"connectTime", 0}, {"timeoutTime", 0}}));

  redis().HSet(project_ + ":t1:dataOnline",
               redisdb::FieldValues{{"12", R"({"id":"12","tableId":"t1","connectTime":5,"timeoutTime":9})"},
                                    {"13", R"({"timeoutTime":"soon"})"}});
  // The text "12" reaches the same field as the number 12 above, since ids are turned into text
  // first.
  json::object stored = GetOnline(c_, redis(), project_, "t1", json::value("12"));
  EXPECT_EQ(stored.at("tableId"), "t1");
  EXPECT_EQ(stored.at("timeoutTime"), 9);
  // The stored text for 13 is valid JSON, but "soon" is no number for timeoutTime; that is
  // reported with the parse message too.
  EXPECT_TRUE(
      ErrorOf([&] { GetOnline(c_, redis(), project_, "t1", json::value(13)); }).starts_with("解析内存数据库数据错误,"));
}

// Plain stored states are read without the generic shaping: every stored form answers
// what the generic reader makes of it, its failure included.
TEST_F(CacheRedis, OnlineStatesReadAsTheGenericReaderReadsThem) {
  // Covers a full state, missing and null fields, an escape beside an unknown nested key,
  // fractional and exponent numbers, an integer beyond the signed 64-bit range, wrong types,
  // documents that are no object, and truncated JSON.
  const char* stored[] = {
      R"({"id":"r1","tableId":"t1","connectTime":5,"timeoutTime":9})",
      R"({"timeoutTime":9})",
      R"({"id":null,"tableId":null,"connectTime":null,"timeoutTime":null})",
      R"({"id":"r\u00e9","extra":{"deep":[0.1,2]},"tableId":"t1"})",
      R"({"connectTime":1.5,"timeoutTime":2e3})",
      R"({"connectTime":18446744073709551615})",
      R"({"id":7})",
      R"({"timeoutTime":"soon"})",
      R"(null)",
      R"([1])",
      R"({"id":"r1",)",
  };
  redisdb::FieldValues fields;
  // The position in the array serves as field name, so each form can be asked for by its index.
  for (size_t i = 0; i < std::size(stored); ++i) fields.emplace_back(std::to_string(i), stored[i]);
  redis().HSet(project_ + ":t1:dataOnline", fields);
  for (size_t i = 0; i < std::size(stored); ++i) {
    SCOPED_TRACE(stored[i]);
    std::string want_error;
    json::object want;
    try {
      // The expectation comes from the generic reader on the same text: either `want` or
      // `want_error` is filled.
      want = entity::OnlineStatus().Normalize(json::Parse(stored[i]));
    } catch (const std::exception& e) {
      want_error = e.what();
    }
    std::string got_error;
    json::object got;
    try {
      got = GetOnlineByList(c_, redis(), project_, {json::object{{"id", std::to_string(i)}, {"tableId", "t1"}}}).at(0);
    } catch (const std::exception& e) {
      got_error = e.what();
    }
    // If both readers fail, both objects are still empty and compare equal, so the errors have to
    // be compared separately.
    EXPECT_EQ(got, want);
    EXPECT_EQ(got_error.empty(), want_error.empty()) << got_error << " / " << want_error;
    // Only containment is checked, because the list read may put its own prefix before the generic
    // text.
    if (!want_error.empty()) { EXPECT_NE(got_error.find(want_error), std::string::npos) << got_error; }
  }
}

TEST_F(CacheRedis, OnlineStatesOfAListInOnePipeline) {
  EXPECT_TRUE(GetOnlineByList(c_, redis(), project_, {}).empty());

  redis().HSet(project_ + ":t1:dataOnline",
               redisdb::FieldValues{{"a", R"({"id":"a","tableId":"t1","timeoutTime":1})"}});
  redis().HSet(project_ + ":t2:dataOnline",
               redisdb::FieldValues{{"b", R"({"id":"b","tableId":"t2","timeoutTime":2})"}});
  // Taken after the setup writes, so only the commands of the list read are counted.
  const size_t before = redis_.counter->commands;
  auto states =
      GetOnlineByList(c_, redis(), project_,
                      {json::object{{"id", "b"}, {"tableId", "t2"}}, json::object{{"id", 7}, {"tableId", "t1"}},
                       json::object{{"id", "a"}, {"tableId", "t1"}}});
  // One read per run of one model's elements: t2, then t1 for the last two.
  EXPECT_EQ(redis_.counter->commands - before, 2u);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].at("timeoutTime"), 2);
  // No field "7" exists, so the default state fills the element's place and the later states do
  // not shift.
  EXPECT_EQ(states[1], (json::object{{"id", "7"}, {"tableId", ""}, {"connectTime", 0}, {"timeoutTime", 0}}));
  EXPECT_EQ(states[2].at("tableId"), "t1");

  // A run longer than one read holds is split, every state still in its place.
  std::vector<json::object> many;
  // Even positions ask for "a", which is stored, and odd ones for "n", which is not, so a state in
  // the wrong place shows.
  for (int i = 0; i < 2001; ++i) many.push_back(json::object{{"id", i % 2 == 0 ? "a" : "n"}, {"tableId", "t1"}});
  const size_t before_many = redis_.counter->commands;
  states = GetOnlineByList(c_, redis(), project_, many);
  // Three commands for 2001 elements fit reads of 1000 each: position 1000 would open the second
  // read, 1999 close it and 2000 be alone in the third. The checks below look at just these edges.
  EXPECT_EQ(redis_.counter->commands - before_many, 3u);
  ASSERT_EQ(states.size(), many.size());
  EXPECT_EQ(states[2000].at("timeoutTime"), 1);
  EXPECT_EQ(states[1999], (json::object{{"id", "n"}, {"tableId", ""}, {"connectTime", 0}, {"timeoutTime", 0}}));
  EXPECT_EQ(states[1000].at("id"), "a");

  // A key of another type makes that element fail; the first failure in list order wins.
  redis().Set(project_ + ":bad:dataOnline", "text");
  redis().HSet(project_ + ":t3:dataOnline", redisdb::FieldValues{{"c", "[broken"}});
  // "c" fails in parsing and "x", after it, in the read itself. The parse error must win, although
  // a failed read could be noticed before any state is parsed.
  std::string error = ErrorOf([&] {
    GetOnlineByList(c_, redis(), project_,
                    {json::object{{"id", "a"}, {"tableId", "t1"}}, json::object{{"id", "c"}, {"tableId", "t3"}},
                     json::object{{"id", "x"}, {"tableId", "bad"}}});
  });
  EXPECT_TRUE(error.starts_with("解析内存数据库数据错误,")) << error;
  // The same two failures in reverse order: now the read error comes first in the list and is the
  // one reported.
  error = ErrorOf([&] {
    GetOnlineByList(c_, redis(), project_,
                    {json::object{{"id", "x"}, {"tableId", "bad"}}, json::object{{"id", "c"}, {"tableId", "t3"}}});
  });
  EXPECT_TRUE(error.starts_with("查询内存数据库错误,WRONGTYPE")) << error;
}

}  // namespace
}  // namespace cache
