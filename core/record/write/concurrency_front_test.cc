// Record writes racing each other over HTTP on every engine, through the service's own
// modules; on the server engines the requests alternate between two service instances on
// one database, each with its own connection pool. Threads are released together.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/app/testing/record_write_front_test_support.h"
#include "lib/db/client_test_support.h"
#include "lib/testing/answer_code.h"
#include "lib/testing/at_once.h"

namespace record::write {
namespace {

using testing::Doc;

// The fields serve the tests below: "code" is the unique value raced for, "g" the number the
// deletes filter by, and "sn" a serial of "P-" and four digits that starts at 1 and steps by 1, so
// the first record gets P-0001.
constexpr const char* kParts = R"({"id":"parts","title":"Parts","schema":{"properties":{
    "name":{"type":"string"},
    "g":{"type":"number","dbType":"int"},
    "code":{"type":"string","unique":true,"title":"编码"},
    "sn":{"type":"string","config":"编号","serialRules":[{"type":"text","text":"P-"},
          {"type":"num","num":{"orderType":"linear","bitNum":4,"startNum":1,"stepNum":1}}]}}}})";

class ConcurrentWriteTest : public testing::FrontTest {
 protected:
  // Without a client the set-up stops early. On SQLite no second instance is served, so second_
  // keeps its empty state and AtOnce sends all its calls to the first.
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveUser(kRoot);
    SaveModel(Doc(kParts));
    if (GetParam() != db::testing::EngineKind::kSQLite) {
      second_db_ = this->OpenClient();
      second_ = Serve(second_db_);
    }
  }
  // The second instance goes before the client it was served with is closed; on SQLite there is no
  // such client and nothing to close.
  void TearDown() override {
    second_ = {};
    FrontTest::TearDown();
    if (second_db_) second_db_->Close();
  }
  // Runs n calls at once, the i-th on one of the instances in turn, and answers them in order.
  std::vector<http_test::Reply> AtOnce(size_t n, const std::function<http_test::Reply(const http_test::EngineServer&,
                                                                                       size_t)>& call) {
    // With two instances the calls 1, 3, 5 go to the second and 0, 2, 4 to the first, so
    // neighbouring calls race across separate connection pools.
    return testing_support::AtOnce<http_test::Reply>(n, [&](size_t i) {
      return call((second_.http && i % 2 == 1) ? *second_.http : *http_, i);
    });
  }

  std::shared_ptr<db::Client> second_db_;
  Instance second_;
};

TEST_P(ConcurrentWriteTest, OneWinnerPerUniqueValue) {
  // A value stays taken once a round is over, so each round races for a new one: C0, C1, C2.
  for (int round = 0; round < 3; ++round) {
    const std::string code = "C" + std::to_string(round);
    const auto replies = AtOnce(20, [&](const http_test::EngineServer& at, size_t i) {
      return CallAt(at, "POST", "/core/t/parts/d", R"({"name":"n)" + std::to_string(i) + R"(","code":")" + code + "\"}");
    });
    EXPECT_EQ(http_test::Winners(replies, 120010008), 1) << code;
    const auto stored = Rows("parts", {{"code", code}});
    // An assertion that ends the test, because front() below needs a row.
    ASSERT_EQ(stored.size(), 1u) << code;
    // A refused write takes no number: the winners' numbers follow one another.
    EXPECT_EQ(stored.front().at("sn").as_string(), "P-000" + std::to_string(round + 1)) << code;
  }
  // Updates race for a value as creates do.
  const std::string a = Post("parts", R"({"code":"A"})");
  const std::string b = Post("parts", R"({"code":"B"})");
  // Call 0 changes a and call 1 changes b, so on the server engines the two updates come through
  // different instances. Both records exist beforehand, which leaves the value Z as the thing they
  // compete for.
  const auto replies = AtOnce(2, [&](const http_test::EngineServer& at, size_t i) {
    return CallAt(at, "PATCH", "/core/t/parts/d/" + (i == 0 ? a : b), R"({"code":"Z"})");
  });
  // Each comparison counts as 0 or 1, so a sum of 1 means that one update succeeded and the other
  // did not.
  EXPECT_EQ((replies[0].status == 200) + (replies[1].status == 200), 1) << replies[0].body << replies[1].body;
  EXPECT_EQ(Rows("parts", {{"code", "Z"}}).size(), 1u);
  // Records without a value never collide.
  EXPECT_FALSE(Post("parts", R"({"name":"x"})").empty());
  // An empty text counts as no value just as a missing field does, so the second empty code is
  // accepted too.
  EXPECT_FALSE(Post("parts", R"({"name":"y","code":""})").empty());
  EXPECT_FALSE(Post("parts", R"({"name":"z","code":""})").empty());

  // A field no longer unique loses its index with the model's change: values repeat.
  std::string plain = kParts;
  // Cuts the unique mark out of the model's text and leaves the other fields as they were.
  plain.replace(plain.find(R"("unique":true,)"), std::string(R"("unique":true,)").size(), "");
  const json::object changed = Doc(plain);
  // The changed model is written straight to the "table" table, so the record table has to be
  // brought in line by the explicit call that follows.
  client_->UpdateByID(c_, project_, "table", db::Param("parts"),
                      db::Record{entity::TableSchema().ToEntity(changed), &entity::TableSchema().Table()});
  layouts_->WidenRecordTable(project_, "parts", changed);
  // C0 is still held by the winner of round 0; an index left behind would refuse this create.
  EXPECT_FALSE(Post("parts", R"({"code":"C0"})").empty());
  EXPECT_EQ(Rows("parts", {{"code", "C0"}}).size(), 2u);
}

TEST_P(ConcurrentWriteTest, OneWinnerPerId) {
  for (int round = 0; round < 3; ++round) {
    const std::string id = "same" + std::to_string(round);
    // The creates share an id but send no code, so a refusal cannot come from the unique field.
    const auto replies = AtOnce(8, [&](const http_test::EngineServer& at, size_t i) {
      return CallAt(at, "POST", "/core/t/parts/d", R"({"id":")" + id + R"(","name":"n)" + std::to_string(i) + "\"}");
    });
    EXPECT_EQ(http_test::Winners(replies, 120010005), 1) << id;
    EXPECT_EQ(Rows("parts", {{"id", id}}).size(), 1u) << id;
  }
}

TEST_P(ConcurrentWriteTest, SerialNumbersNeverRepeat) {
  const size_t n = 100;
  const auto replies = AtOnce(n, [&](const http_test::EngineServer& at, size_t i) {
    return CallAt(at, "POST", "/core/t/parts/d", R"({"name":"s)" + std::to_string(i) + "\"}");
  });
  for (const auto& r : replies) EXPECT_EQ(r.status, 200) << r.body;
  // The set folds equal numbers together: 100 entries for 100 creates mean that none was given
  // twice, and P-0001 and P-0100 mark both ends of the run.
  std::set<std::string> numbers;
  for (const auto& row : Rows("parts")) numbers.insert(std::string(row.at("sn").as_string()));
  EXPECT_EQ(numbers.size(), n);
  EXPECT_TRUE(numbers.count("P-0001")) << *numbers.begin();
  EXPECT_TRUE(numbers.count("P-0100")) << *numbers.rbegin();
}

TEST_P(ConcurrentWriteTest, DeleteCountsAddUpToTheRowsRemoved) {
  std::string docs = "[";
  for (int i = 0; i < 30; ++i) docs += std::string(i ? "," : "") + R"({"name":"d","g":43})";
  ASSERT_EQ(Call("POST", "/core/t/parts/d/many", docs + "]").status, 200);
  // The URL-encoded form of {"g":43}, which matches the 30 records just made.
  const std::string query = R"(?query=%7B%22g%22%3A43%7D)";
  const auto replies = AtOnce(8, [&](const http_test::EngineServer& at, size_t) {
    return CallAt(at, "DELETE", "/core/t/parts/d/many" + query, "");
  });
  // The removed rows may be split among the eight calls in any way, such as 30 and seven zeros or
  // 12 and 18; a sum above 30 would mean a row counted by two calls.
  int64_t removed = 0;
  for (const auto& r : replies) {
    ASSERT_EQ(r.status, 200) << r.body;
    removed += json::Parse(r.body).at("count").to_number<int64_t>();
  }
  EXPECT_EQ(removed, 30);
  EXPECT_TRUE(Rows("parts", {{"g", 43}}).empty());
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ConcurrentWriteTest);

}  // namespace
}  // namespace record::write
