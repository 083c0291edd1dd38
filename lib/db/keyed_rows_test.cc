// Rows of one column set written by their keys, on every engine: each row's values land
// on its own row (more rows than one statement takes included), a key without a row
// changes nothing, the kinds of value a record column takes travel as Update binds them,
// and a refused value rolls back what the call wrote with its transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/client_test_support.h"
#include "lib/db/fixture_test_support.h"
#include "lib/errors/response_error.h"

namespace db::testing {
namespace {

class KeyedRowsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    client_->CreateDB(project_);
    entity::TableDesc t{"m1", {}, {}};
    t.columns.push_back({.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true});
    t.columns.push_back({.name = "temp", .type = entity::ColumnType::kDouble});
    t.columns.push_back({.name = "label", .type = entity::ColumnType::kText});
    t.columns.push_back({.name = "count", .type = entity::ColumnType::kInt64});
    t.columns.push_back({.name = "on", .type = entity::ColumnType::kBool});
    t.columns.push_back({.name = "seen", .type = entity::ColumnType::kTime});
    client_->UpdateTable(c_, project_, "m1", t);
    std::vector<Record> rows;
    for (int i = 0; i < kRows; ++i) {
      entity::Row row;
      row.Set("id", Id(i));
      row.Set("label", std::string("before"));
      rows.push_back({row});
    }
    client_->Create(c_, project_, "m1", &rows);
  }
  static std::string Id(int i) { return "r" + std::to_string(i); }
  entity::Row Stored(const std::string& id) {
    entity::Row row;
    client_->Find(c_, project_, "m1", id, &row);
    return row;
  }
  static constexpr int kRows = 1203;  // over two statements' worth where the engine joins rows
};

TEST_P(KeyedRowsTest, EachRowLandsOnItsKeyAndAMissingKeyChangesNothing) {
  const std::vector<std::string> columns{"temp", "count"};
  std::vector<Param> values;
  for (int i = 0; i < kRows; ++i) {
    values.emplace_back(Id(i));
    values.emplace_back(i + 0.5);
    values.emplace_back(int64_t{i});
  }
  values.push_back(std::string("nobody"));
  values.push_back(1.0);
  values.push_back(int64_t{1});
  client_->Transaction([&](SimpleClient& tx) { tx.UpdateRows(c_, project_, "m1", {"id", columns, values}); });
  for (int i : {0, 499, 500, 1000, kRows - 1}) {
    const entity::Row row = Stored(Id(i));
    EXPECT_EQ(row.Get("temp"), entity::Value(i + 0.5)) << i;
    EXPECT_EQ(row.Get("count"), entity::Value(int64_t{i})) << i;
    EXPECT_EQ(row.Text("label"), "before") << "a column not named stays, " << i;
  }
  EXPECT_EQ(client_->Count(c_, project_, "m1", QueryOption{}), kRows) << "no row made for a missing key";
}

TEST_P(KeyedRowsTest, ValuesOfEveryKindTravelAsUpdateBindsThem) {
  const entity::Time seen = LocalTime(2026, 3, 4, 5, 6);
  const std::vector<std::string> columns{"label", "on", "seen", "temp"};
  const std::vector<Param> values{Id(1), std::string("它's \"quoted\""), true, seen, std::monostate{},
                                  Id(2), std::string(""), false, std::monostate{}, -2.25};
  client_->Transaction([&](SimpleClient& tx) { tx.UpdateRows(c_, project_, "m1", {"id", columns, values}); });
  // What Update stores for the same values, on a row of its own.
  for (int i : {1, 2}) {
    entity::Row row;
    for (size_t c = 0; c < columns.size(); ++c) row.Set(columns[c], values[(i - 1) * 5 + 1 + c]);
    client_->Update(c_, project_, "m1", Id(i + 10), Record{row});
    entity::Row got = Stored(Id(i)), want = Stored(Id(i + 10));
    got.Set("id", std::string());
    want.Set("id", std::string());
    EXPECT_EQ(got.values, want.values) << i;
  }
}

TEST_P(KeyedRowsTest, ARefusalFailsTheCallAndItsWritesRollBack) {
  const std::vector<std::string> missing{"no_such_column"};
  const std::vector<Param> one{Id(0), 1.0};
  EXPECT_THROW(client_->Transaction([&](SimpleClient& tx) { tx.UpdateRows(c_, project_, "m1", {"id", missing, one}); }),
               errors::ResponseError);
  const std::vector<std::string> columns{"temp"};
  const std::vector<Param> values{Id(0), 3.0};
  EXPECT_ANY_THROW(client_->Transaction([&](SimpleClient& tx) {
    tx.UpdateRows(c_, project_, "m1", {"id", columns, values});
    tx.UpdateRows(c_, project_, "gone", {"id", columns, values});
  }));
  EXPECT_TRUE(Stored(Id(0)).IsNull("temp")) << "the first update rolled back with the transaction";
}

DB_INSTANTIATE_ON_EVERY_ENGINE(KeyedRowsTest);

}  // namespace
}  // namespace db::testing
