// Batches visited where the connection read their replies: the same replies as the copies a
// pipeline gets, on one server, over a ring's servers and when the round trip fails.
#include "lib/redis/reply_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/own_redis_test_support.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace redisdb {
namespace {

using testing::SingleNode;
using testing::TestKey;
using ::testing::ElementsAreArray;

// A reply in one line: its type, then its text, number or elements (errors by their code).
std::string Shown(const ReplyView& r) {
  switch (r.type()) {
    case Reply::Type::kNil: return "nil";
    case Reply::Type::kStatus: return "status:" + std::string(r.str());
    case Reply::Type::kError: {
      const std::string_view text = r.str();
      return "error:" + std::string(text.substr(0, text.find(' ')));
    }
    case Reply::Type::kInteger: return "integer:" + std::to_string(r.integer());
    case Reply::Type::kString: return "string:" + std::string(r.str());
    case Reply::Type::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + Shown(r[i]);
      return out + "]";
    }
  }
  return "?";
}

// The string lists of a view read as the copying reader reads them: the same texts where it
// answers, false where it throws.
TEST(RedisReplyViewTest, StringListsReadAsTheCopyReadsThem) {
  const auto text = [](Reply::Type t, std::string s) { return Reply{t, 0, std::move(s), {}}; };
  const Reply nil{};
  const Reply value = text(Reply::Type::kString, std::string("a\0b", 3));
  const Reply status = text(Reply::Type::kStatus, "OK");
  const Reply error = Reply::MakeError("WRONGTYPE no hash");
  const Reply number{Reply::Type::kInteger, 7, "", {}};
  const auto list = [](std::vector<Reply> elements) { return Reply{Reply::Type::kArray, 0, "", std::move(elements)}; };
  const Reply cases[] = {
      list({}), list({value, nil, status}), list({nil}),   // read
      error, value, nil, number,                           // no list
      list({value, error}), list({number}), list({list({value})}),  // an element of another kind
  };
  for (const Reply& c : cases) {
    std::vector<std::optional<std::string_view>> views{std::string_view("left over")};
    const bool read = parse::OptionalStringViews(ReplyView(c), &views);
    const std::string shown = Shown(ReplyView(c));
    try {
      const std::vector<std::optional<std::string>> copied = parse::OptionalStrings(c);
      ASSERT_TRUE(read) << shown;
      ASSERT_EQ(views.size(), copied.size()) << shown;
      for (size_t i = 0; i < copied.size(); ++i) EXPECT_EQ(views[i], copied[i]) << shown << " " << i;
    } catch (const Error&) {
      EXPECT_FALSE(read) << shown;
    }
  }
}

class RedisVisitBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(server_, "CORE_TEST_REDIS");
    client_ = NewClient(SingleNode(server_));
  }
  void TearDown() override {
    if (client_) testing::DeleteKeys(*client_, TestKey("*"));
  }

  // The replies the batch's visit hands over, shown, after checking each index comes once
  // and in order.
  static std::vector<std::string> Visited(Client& client, const std::vector<Command>& batch) {
    std::vector<std::string> shown;
    client.VisitBatch(batch, [&](size_t i, const ReplyView& r) {
      EXPECT_EQ(i, shown.size());
      shown.push_back(Shown(r));
    });
    EXPECT_EQ(shown.size(), batch.size());
    return shown;
  }

  std::string server_;
  std::shared_ptr<Client> client_;
};

// Every kind of reply, nested lists and missing keys among them, reaches the visit as the
// server sent it: from one connection on a single server, and copied from two pools when the
// batch spans a ring's servers (here two shards of the same server).
TEST_F(RedisVisitBatchTest, VisitsEveryKindOfReplyInOrder) {
  settings::RateLimiter limiter;
  limiter.enable = true;
  auto ring = NewRing(limiter, settings::Redis{"", {server_, server_}, "", 0});
  // The keys hold the process id, so their shards change from run to run: the SET's key is
  // picked on the shard the first key leaves out, and the batch spans both shards.
  std::string other_key = TestKey("k");
  for (int i = 0; ring->ShardOf(other_key) == ring->ShardOf(TestKey("s")); ++i) other_key = TestKey("k" + std::to_string(i));
  client_->Set(TestKey("s"), std::string("a\0b", 3));
  client_->HSet(TestKey("h"), FieldValues{{"t1", R"({"value":1.5})"}, {"t2", "x"}});
  client_->Do({"RPUSH", TestKey("l"), "1", "2"});
  const std::vector<Command> batch = {
      Command{{"GET", TestKey("s")}, 1},
      Command{{"GET", TestKey("missing")}, 1},
      Command{{"HMGET", TestKey("h"), "t1", "none", "t2"}, 1},
      Command{{"HMGET", TestKey("s"), "t1"}, 1},
      Command{{"HMGET", TestKey("missing"), "t1"}, 1},
      Command{{"INCR", TestKey("n")}, 1},
      Command{{"SET", other_key, "v"}, 1},
      Command{{"EVAL", "return {KEYS[1], {1, 'x'}}", "1", TestKey("e")}, 3},
      Command{{"LRANGE", TestKey("l"), "0", "-1"}, 1},
  };
  const std::vector<std::string> want = {
      std::string("string:a\0b", 10),
      "nil",
      R"([string:{"value":1.5},nil,string:x])",
      "error:WRONGTYPE",
      "[nil]",
      "integer:1",
      "status:OK",
      "[string:" + TestKey("e") + ",[integer:1,string:x]]",
      "[string:1,string:2]",
  };
  EXPECT_THAT(Visited(*client_, batch), ElementsAreArray(want));

  std::set<std::string> shards;
  for (const Command& c : batch) shards.insert(ring->ShardOf(c.Key()));
  ASSERT_EQ(shards.size(), 2u) << "the batch spans both shards";
  std::vector<std::string> again = want;
  again[5] = "integer:2";
  EXPECT_THAT(Visited(*ring, batch), ElementsAreArray(again));
}

// A round trip that fails hands an error for each command; a visit that throws passes its
// failure on and leaves the connection in the pool (a pool of one would block otherwise).
TEST_F(RedisVisitBatchTest, FailuresOfTheRoundTripAndOfTheVisit) {
  auto one = NewClient(SingleNode(server_, 1));
  const std::vector<Command> batch = {Command{{"SET", TestKey("a"), "1"}, 1}, Command{{"GET", TestKey("a")}, 1}};
  EXPECT_THROW(one->VisitBatch(batch, [](size_t, const ReplyView&) { throw std::runtime_error("visit"); }),
               std::runtime_error);
  EXPECT_THAT(Visited(*one, batch), ElementsAreArray({"status:OK", "string:1"}));

  testing::OwnRedis own;
  ASSERT_TRUE(own.WaitReady());
  auto client = NewClient(SingleNode(own.address()));
  EXPECT_THAT(Visited(*client, batch), ElementsAreArray({"status:OK", "string:1"}));
  own.Stop();
  const std::vector<std::string> failed = Visited(*client, batch);
  ASSERT_EQ(failed.size(), 2u);
  for (const std::string& f : failed) EXPECT_THAT(f, ::testing::StartsWith("error:")) << f;
}

}  // namespace
}  // namespace redisdb
