// The point writes on every engine: each written record takes its turn among the record
// writes of the process (a refused one takes none), and the turns of a store that is away
// are all handed back, so no later writer of those records waits for them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/record/write/commit/record_turns.h"
#include "core/record/write/points.h"
#include "lib/db/client_test_support.h"

namespace record::write {
namespace {

class PointWritesTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    client_->CreateDB(project_);
    entity::TableDesc t{"m1", {}, {}};
    t.columns.push_back({.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true});
    t.columns.push_back({.name = "temp", .type = entity::ColumnType::kDouble});
    client_->UpdateTable(c_, project_, "m1", t);
    std::vector<db::Record> rows;
    for (const char* id : {"r1", "r2"}) {
      entity::Row row;
      row.Set("id", std::string(id));
      rows.push_back({row});
    }
    client_->Create(c_, project_, "m1", &rows);
  }
  std::string Record(const std::string& table, const std::string& id) const {
    std::string key = project_;
    return key.append(1, '\0').append(table).append(1, '\0').append(id);
  }
  // The turn the record's next writer takes (handed at once, nothing to send).
  uint64_t NextTurn(const std::string& table, const std::string& id) {
    const uint64_t turn = turns_->Take(Record(table, id));
    turns_->Hand(Record(table, id), turn, {});
    return turn;
  }

  std::shared_ptr<logic::RecordTurns> turns_ = std::make_shared<logic::RecordTurns>();
};

// Another writer holds a turn of each record (a record's turns restart once all were
// handed): the turn after the write's is the third for a written record, the second for a
// refused one.
TEST_P(PointWritesTest, EachWrittenRecordTakesItsTurnAndARefusedOneNone) {
  auto writes = NewTurnedPointWrites(client_, turns_, nullptr);
  const uint64_t held1 = turns_->Take(Record("m1", "r1")), held2 = turns_->Take(Record("m1", "r2"));
  std::vector<face::PointRows> groups(2);
  groups[0] = {"m1", {"temp"}, {std::string("r1"), 1.5}};
  groups[1] = {"m1", {"no_such_column"}, {std::string("r2"), 1.0}};
  const face::PointOutcome out = writes->Write(project_, groups);
  ASSERT_FALSE(out.failed);
  ASSERT_EQ(out.refused.size(), 1u);
  EXPECT_EQ(out.refused[0].group, 1u);
  EXPECT_EQ(NextTurn("m1", "r1"), held1 + 2);
  EXPECT_EQ(NextTurn("m1", "r2"), held2 + 1);
  entity::Row row;
  client_->Find(c_, project_, "m1", std::string("r1"), &row);
  EXPECT_EQ(row.Get("temp"), entity::Value(1.5));
  turns_->Hand(Record("m1", "r1"), held1, {});
  turns_->Hand(Record("m1", "r2"), held2, {});
}

TEST_P(PointWritesTest, AStoreAwayWritesNothingAndHandsEveryTurnBack) {
  auto closed = OpenClient();
  closed->Close();
  auto writes = NewTurnedPointWrites(closed, turns_, nullptr);
  const face::PointOutcome out = writes->Write(project_, {{"m1", {"temp"}, {std::string("r1"), 9.0}}});
  EXPECT_TRUE(out.failed);
  // A send of the record's next turn goes at once: no turn was left open before it.
  bool sent = false;
  const uint64_t turn = turns_->Take(Record("m1", "r1"));
  turns_->Hand(Record("m1", "r1"), turn, {[&] { sent = true; }});
  EXPECT_TRUE(sent);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(PointWritesTest);

}  // namespace
}  // namespace record::write
