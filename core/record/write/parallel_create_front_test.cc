// Creates from many callers at once through the record route: on SQLite their commits are
// shared (lib/db/shared_commits.h), on the server engines each has its own. Every create
// answered 200 is stored, and one refused among them leaves nothing behind.
#include <gtest/gtest.h>

#include <set>

#include "core/app/testing/record_write_front_test_support.h"
#include "lib/testing/at_once.h"

namespace record::write {
namespace {

using testing::Doc;

constexpr const char* kTanks = R"({"id":"tanks","title":"Tanks","schema":{"properties":{
    "name":{"type":"string"},
    "code":{"type":"string","unique":true,"title":"编码"}}}})";

class ParallelCreateTest : public testing::FrontTest {};

TEST_P(ParallelCreateTest, EveryAcknowledgedCreateIsStoredAndARefusedOneLeavesNothing) {
  SaveUser(kRoot);
  SaveModel(Doc(kTanks));
  ASSERT_FALSE(Post("tanks", R"({"name":"first","code":"taken"})").empty());
  constexpr size_t kCallers = 32;
  constexpr size_t kRefused = 11;
  const auto replies = testing_support::AtOnce<http_test::Reply>(kCallers, [&](size_t i) {
    const std::string code = i == kRefused ? "taken" : "c" + std::to_string(i);
    return Call("POST", "/core/t/tanks/d", R"({"name":"n)" + std::to_string(i) + R"(","code":")" + code + "\"}");
  });
  std::set<std::string> acknowledged;
  for (size_t i = 0; i < kCallers; ++i) {
    if (i == kRefused) {
      EXPECT_EQ(replies[i].status, 400) << replies[i].body;
      EXPECT_EQ(CodeIn(replies[i]), 120010008) << replies[i].body;
      continue;
    }
    ASSERT_EQ(replies[i].status, 200) << i << ": " << replies[i].body;
    const json::value answer = json::Parse(replies[i].body);
    acknowledged.insert(std::string(answer.at("InsertedID").as_string()));
  }
  std::set<std::string> stored;
  for (const auto& row : Rows("tanks")) {
    if (row.at("code").as_string() == "taken") {
      EXPECT_EQ(row.at("name").as_string(), "first") << "the refused create changed the stored record";
      continue;
    }
    stored.insert(std::string(row.at("id").as_string()));
  }
  EXPECT_EQ(stored, acknowledged);
  EXPECT_EQ(acknowledged.size(), kCallers - 1);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ParallelCreateTest);

}  // namespace
}  // namespace record::write
