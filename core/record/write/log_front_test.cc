// What rides a single record write's own transaction over HTTP on every engine: in process
// its log entry, and a new record's per-asset row; yet a refused entry or row never takes
// the record with it, and one the transaction could not hold is stored once the record is.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/app/testing/record_write_front_test_support.h"
#include "lib/entity/kinds.h"

namespace record::write {
namespace {

using testing::Doc;

constexpr const char* kLogged = R"({"id":"logged","title":"Logged","schema":{"properties":{
    "name":{"type":"string"},"level":{"type":"number"}}}})";

class LogFrontTest : public testing::StatementLogged<testing::FrontTest> {
 protected:
  // One single write of record `id` and what the record is after it.
  struct Write {
    const char* name;
    std::function<http_test::Reply(LogFrontTest&, const std::string& id)> call;
    std::function<void(const json::object& stored)> check;
  };

  void SetUp() override {
    StatementLogged::SetUp();
    if (!client_) return;
    SaveModel(Doc(kLogged));
    SaveUser(kRoot);
  }

  std::string Create(const std::string& id) { return Post("logged", R"({"id":")" + id + R"(","name":"A","level":1})"); }

  // The stored log entries of the record.
  std::vector<json::object> Entries(const std::string& id) { return Rows("log", {{"tableData", id}}); }

  // Swaps `table` for one of `kind` whose rows need a column no write fills: every INSERT
  // into it is refused, in a transaction and alone.
  void Refusing(const std::string& table, const entity::TableDesc& kind) {
    entity::TableDesc refusing = kind;
    entity::Column needed;
    needed.name = "needed";
    needed.size = 8;
    needed.not_null = true;
    refusing.columns.push_back(needed);
    client_->DropTable(project_, table);
    client_->CreateTable(c_, project_, table, refusing);
  }
  void RefuseEntries() { Refusing("log", entity::LogSchema().Table()); }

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

// In process (SQLite) each write commits once, its log entry inside that commit; on a
// server the entry is its own statement after the write's. Either way it is stored and
// announced.
TEST_P(LogFrontTest, EachWriteCommitsOnceWithItsEntryInProcessAndAfterItOnAServer) {
  Create("seed");  // the log table is made, and by the delete the link tables
  ASSERT_EQ(Call("DELETE", "/core/t/logged/d/seed", "").status, 200);
  starts_ += 2;
  const bool in_process = client_->in_process();
  int n = 0;
  for (const Write& w : Writes()) {
    const std::string id = Target(w, "c" + std::to_string(++n));
    const size_t before = Entries(id).size();
    const auto lines = log_->Of(
        [&] {
          const http_test::Reply r = w.call(*this, id);
          EXPECT_EQ(r.status, 200) << w.name << " " << r.body;
        },
        {"COMMIT", "INSERT", "UPDATE", "DELETE"});
    int commit_count = 0;
    int entry_at = -1, last_write_at = -1, first_commit_at = -1, asset_at = -1;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
      const std::string& line = lines[i];
      if (line.find("COMMIT") != std::string::npos) {
        ++commit_count;
        if (first_commit_at < 0) first_commit_at = i;
        continue;
      }
      const bool entry = line.find("INSERT") != std::string::npos && line.find("log") != std::string::npos &&
                         line.find("remoteAddr") != std::string::npos;
      const bool asset = line.find("INSERT") != std::string::npos && line.find("table_record") != std::string::npos &&
                         line.find("table_record_") == std::string::npos;
      if (asset) asset_at = i;
      if (entry) {
        entry_at = i;
      } else if (entry_at < 0) {
        last_write_at = i;
      }
    }
    const std::string shown = std::string(w.name) + ::testing::PrintToString(lines);
    ASSERT_GE(entry_at, 0) << shown;
    const bool create = std::string(w.name) == "create";
    if (create) {
      ASSERT_GE(asset_at, 0) << shown;
    }
    if (in_process) {
      EXPECT_EQ(commit_count, 1) << shown;
      EXPECT_LT(entry_at, first_commit_at) << shown;
      if (create) {
        EXPECT_LT(asset_at, first_commit_at) << shown;
      }
    } else {
      EXPECT_GT(entry_at, std::max(last_write_at, first_commit_at)) << shown;
      if (create) {
        EXPECT_GT(asset_at, first_commit_at) << shown;
      }
    }
    w.check(Stored("logged", id));
    EXPECT_EQ(Entries(id).size(), before + 1) << w.name;
    const std::vector<std::string> kinds = Kinds(broker_.Take());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "logHandle"), 1) << w.name << ::testing::PrintToString(kinds);
  }
  flows_->Take(starts_);
}

// A refused entry is rolled back alone: the record is written, the write answers as ever,
// and every message but the entry's own goes out as it would have.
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

// An entry the transaction cannot hold (its table is gone) is stored alone after the
// record's commit, the table made on the way, and announced as ever.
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

// A new record's per-asset row that its table refuses leaves the record and its entry
// written and announced, and the create answers the refusal as it always did: in process
// the row is rolled back alone and tried once more after the commit.
TEST_P(LogFrontTest, ARefusedPerAssetRowLeavesTheRecordAndItsEntry) {
  Create("seed");
  broker_.Take();
  Refusing("table_record", entity::TableRecord().Table());

  const http_test::Reply r = Call("POST", "/core/t/logged/d", R"({"id":"refused","name":"A","level":1})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_FALSE(Stored("logged", "refused").empty());
  EXPECT_EQ(Entries("refused").size(), 1u);
  EXPECT_TRUE(Rows("table_record", {{"tableData", "refused"}}).empty());
  const std::vector<std::string> kinds = Kinds(broker_.Take());
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "logHandle"), 1) << ::testing::PrintToString(kinds);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "tabledata"), 1) << ::testing::PrintToString(kinds);
  flows_->Take(starts_);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(LogFrontTest);

}  // namespace
}  // namespace record::write
