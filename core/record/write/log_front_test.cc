// The log entry of each single record write over HTTP on every engine: a refused entry
// never takes the record with it, and an entry whose table is gone is stored once the
// record is.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/record/write/front_test_support.h"
#include "lib/entity/kinds.h"

namespace record::write {
namespace {

using testing::Doc;

constexpr const char* kLogged = R"({"id":"logged","title":"Logged","schema":{"properties":{
    "name":{"type":"string"},"level":{"type":"number"}}}})";

class LogFrontTest : public testing::FrontTest {
 protected:
  // One single write of record `id` and what the record is after it.
  struct Write {
    const char* name;
    std::function<http_test::Reply(LogFrontTest&, const std::string& id)> call;
    std::function<void(const json::object& stored)> check;
  };

  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveModel(Doc(kLogged));
    SaveUser(kRoot);
  }

  std::string Create(const std::string& id) { return Post("logged", R"({"id":")" + id + R"(","name":"A","level":1})"); }

  // The stored log entries of the record.
  std::vector<json::object> Entries(const std::string& id) { return Rows("log", {{"tableData", id}}); }

  // Swaps the log table for one whose rows need a column no entry fills: every INSERT of an
  // entry is refused, in a transaction and alone.
  void RefuseEntries() {
    entity::TableDesc refusing = entity::LogSchema().Table();
    entity::Column needed;
    needed.name = "needed";
    needed.size = 8;
    needed.not_null = true;
    refusing.columns.push_back(needed);
    client_->DropTable(project_, "log");
    client_->CreateTable(c_, project_, "log", refusing);
  }

  static std::vector<Write> Writes() {
    const auto level = [](double want) {
      return [want](const json::object& stored) {
        ASSERT_TRUE(stored.contains("level")) << json::Marshal(stored);
        EXPECT_EQ(stored.at("level").to_number<double>(), want) << json::Marshal(stored);
      };
    };
    return {
        {"create", [](LogFrontTest& t, const std::string& id) {
           return t.Call("POST", "/core/t/logged/d", R"({"id":")" + id + R"(","name":"A","level":1})");
         }, level(1)},
        {"update", [](LogFrontTest& t, const std::string& id) {
           return t.Call("PATCH", "/core/t/logged/d/" + id, R"({"level":2})");
         }, level(2)},
        {"replace", [](LogFrontTest& t, const std::string& id) {
           return t.Call("PUT", "/core/t/logged/d/" + id, R"({"name":"B","level":3})");
         }, level(3)},
        {"delete", [](LogFrontTest& t, const std::string& id) {
           return t.Call("DELETE", "/core/t/logged/d/" + id, "");
         }, [](const json::object& stored) { EXPECT_TRUE(stored.empty()) << json::Marshal(stored); }},
    };
  }

  // The write answered as ever, and the record as it leaves it.
  void Written(const Write& w, const std::string& id) {
    const http_test::Reply r = w.call(*this, id);
    EXPECT_EQ(r.status, 200) << w.name << " " << r.body;
    w.check(Stored("logged", id));
  }

  // The record for a write (a create makes its own), its flow starts counted in `starts`
  // with the write's own two.
  std::string Target(const Write& w, const std::string& id) {
    if (std::string(w.name) != "create") {
      Create(id);
      starts_ += 2;
    }
    starts_ += 2;
    broker_.Take();
    return id;
  }

  size_t starts_ = 2;  // the seed record's
};

// A refused entry leaves the record written: the write answers as ever, and every message
// but the entry's own goes out as it would have.
TEST_P(LogFrontTest, ARefusedEntryLeavesTheRecordWritten) {
  Create("seed");
  int n = 0;
  for (const Write& w : Writes()) {
    // The messages of the same write with its entry stored, for comparison.
    const std::string plain = Target(w, "p" + std::to_string(++n));
    ASSERT_EQ(w.call(*this, plain).status, 200) << w.name;
    std::vector<std::string> expected = Kinds(broker_.Take());
    ASSERT_EQ(std::count(expected.begin(), expected.end(), "logHandle"), 1) << w.name;
    expected.erase(std::find(expected.begin(), expected.end(), "logHandle"));

    const std::string id = Target(w, "r" + std::to_string(n));
    RefuseEntries();
    Written(w, id);
    EXPECT_TRUE(Entries(id).empty()) << w.name;
    EXPECT_EQ(Kinds(broker_.Take()), expected) << w.name;
    client_->DropTable(project_, "log");  // the next write makes a working one again
  }
  flows_->Take(starts_);
}

// An entry whose table is gone is stored after the record, the table made on the way, and
// announced as ever.
TEST_P(LogFrontTest, AnEntryWithoutItsTableIsStoredAfterTheRecord) {
  Create("seed");
  int n = 0;
  for (const Write& w : Writes()) {
    const std::string id = Target(w, "m" + std::to_string(++n));
    client_->DropTable(project_, "log");
    Written(w, id);
    EXPECT_EQ(Entries(id).size(), 1u) << w.name;
    const std::vector<std::string> kinds = Kinds(broker_.Take());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "logHandle"), 1) << w.name << ::testing::PrintToString(kinds);
  }
  flows_->Take(starts_);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(LogFrontTest);

}  // namespace
}  // namespace record::write
