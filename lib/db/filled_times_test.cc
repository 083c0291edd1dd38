// The times that storage fills, on every engine: a creation time when a row is inserted
// without one, a modification time on insert and on every update, through each write.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "lib/db/client_test_support.h"
#include "lib/db/fixture_test_support.h"

namespace db::testing {
namespace {

// createTime is filled on insert alone and modifyTime on insert and update, so one table covers
// both flags. The description is a static because records hold a plain pointer to it and it must
// outlive them.
const entity::TableDesc& StampedTable() {
  using entity::ColumnType;
  static const entity::TableDesc desc = [] {
    entity::TableDesc d;
    d.name = "stamped";
    d.columns = {
        {.name = "id", .type = ColumnType::kText, .size = 64, .primary_key = true},
        {.name = "name", .type = ColumnType::kText, .size = 64},
        {.name = "createTime", .type = ColumnType::kTime, .not_null = true, .fill_on_insert = true},
        {.name = "modifyTime", .type = ColumnType::kTime, .fill_on_insert = true, .fill_on_update = true},
    };
    return d;
  }();
  return desc;
}

// A row of the table; unset times are left out of the record.
Record Stamped(std::string id, std::string name, std::optional<entity::Time> created = std::nullopt,
               std::optional<entity::Time> modified = std::nullopt) {
  Record r;
  r.type = &StampedTable();
  r.row.Set("id", std::move(id));
  r.row.Set("name", std::move(name));
  if (created) r.row.Set("createTime", *created);
  if (modified) r.row.Set("modifyTime", *modified);
  return r;
}

class FilledTimes : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip raised in the base SetUp returns from that function alone, so this one has to stop by
    // itself before it uses client_.
    if (IsSkipped()) return;
    if (client_->dialect() != Dialect::kSQLite) client_->CreateDB(project_);
    client_->CreateTable(c_, project_, "stamped", StampedTable());
  }

  // A missing row is reported as a failure under its id, but the test goes on with the row it has.
  entity::Row Get(const std::string& id) {
    entity::Row r;
    EXPECT_TRUE(client_->FindByID(c_, project_, "stamped", id, &r, &StampedTable())) << id;
    return r;
  }
  // A column that holds no Time gives the default Instant, the clock's epoch. That lies far before
  // a window's start, so Holds rejects a time that was not filled.
  static util::timex::Instant InstantOf(const entity::Row& r, const char* column) {
    const auto* t = std::get_if<entity::Time>(&r.Get(column));
    return t ? t->instant() : util::timex::Instant{};
  }
  // The instants a call that fills "now" may write: filled times are whole seconds.
  struct Window {
    // Set as the Window is constructed. The floor is needed because a filled time drops its
    // fraction: a call begun at 12:00:05.700 may write 12:00:05, which is before its own start.
    util::timex::Instant from = std::chrono::floor<std::chrono::seconds>(util::timex::SystemNow());
    util::timex::Instant to;
    bool Holds(util::timex::Instant t) const { return from <= t && t <= to; }
  };
  // The order matters: constructing w takes the start, then f runs, then the end is read, so a
  // time filled inside f falls between the two.
  template <class F>
  Window During(F f) {
    Window w;
    f();
    w.to = util::timex::SystemNow();
    return w;
  }
  // Create writes filled times back into the vector it is given, so it gets a copy and the
  // caller's records stay as they were.
  void Insert(const std::vector<Record>& rows) {
    std::vector<Record> copy = rows;
    client_->Create(c_, project_, "stamped", &copy);
  }
  static QueryOption Q(const char* text) { return QueryOption::FromJson(json::Parse(text)); }

  const entity::Time old_ = LocalTime(2020, 3, 1, 8, 0);
};

TEST_P(FilledTimes, InsertsFillWhatTheRecordLacks) {
  struct Case {
    const char* name;
    std::function<void(const std::string& id)> insert;
  } cases[] = {
      {"Create", [&](const std::string& id) { Insert({Stamped(id, "n")}); }},
      {"Replace of a missing id",
       [&](const std::string& id) { client_->Replace(c_, project_, "stamped", id, Stamped(id, "n")); }},
      {"ReplaceOne of a missing row",
       [&](const std::string& id) { client_->ReplaceOne(c_, project_, "stamped", Stamped(id, "n")); }},
      {"Replace of a list",
       [&](const std::string& id) { client_->ReplaceOne(c_, project_, "stamped", std::vector{Stamped(id, "n")}); }},
  };
  int n = 0;
  // A fresh id per case (i1 to i4) means no row exists yet, so the Replace calls have to insert.
  for (const auto& c : cases) {
    const std::string id = "i" + std::to_string(++n);
    const Window w = During([&] { c.insert(id); });
    const entity::Row r = Get(id);
    EXPECT_TRUE(w.Holds(InstantOf(r, "createTime"))) << c.name;
    // One write must give both columns the same instant. Two unfilled times would also compare
    // equal, which is why createTime is held against the window first.
    EXPECT_EQ(InstantOf(r, "modifyTime"), InstantOf(r, "createTime")) << c.name;
  }

  // Given times are stored as they are; Create writes the filled ones back.
  std::vector<Record> rows{Stamped("g1", "given", old_, old_), Stamped("g2", "filled")};
  client_->Create(c_, project_, "stamped", &rows);
  EXPECT_EQ(InstantOf(Get("g1"), "createTime"), old_.instant());
  EXPECT_EQ(InstantOf(Get("g1"), "modifyTime"), old_.instant());
  EXPECT_EQ(InstantOf(rows[1].row, "createTime"), InstantOf(Get("g2"), "createTime"));
}

TEST_P(FilledTimes, EveryUpdateSetsTheModificationTimeAndKeepsTheCreationTime) {
  // Each write changes the name of its own row; its record carries no creation time and a
  // modification time of its own, which storage replaces.
  using Item = const Record&;
  struct Case {
    const char* name;
    std::function<void(const std::string& id, Item)> write;
  } cases[] = {
      {"Update", [&](const std::string& id, Item r) { client_->Update(c_, project_, "stamped", id, r); }},
      {"UpdateOne", [&](const std::string&, Item r) { client_->UpdateOne(c_, project_, "stamped", r); }},
      {"UpdateMany", [&](const std::string&, Item r) {
         // Matches just this case's row, as the earlier cases have renamed theirs to "after".
         client_->UpdateMany(c_, project_, "stamped", Q(R"({"filter":{"name":"before"}})"), r);
       }},
      {"UpdateByID", [&](const std::string& id, Item r) { client_->UpdateByID(c_, project_, "stamped", id, r); }},
      {"Replace", [&](const std::string& id, Item r) { client_->Replace(c_, project_, "stamped", id, r); }},
      {"ReplaceOne", [&](const std::string&, Item r) { client_->ReplaceOne(c_, project_, "stamped", r); }},
      {"ReplaceMany", [&](const std::string&, Item r) {
         client_->ReplaceMany(c_, project_, "stamped", Q(R"({"filter":{"name":"before"}})"), r);
       }},
      {"Replace of a list", [&](const std::string&, Item r) {
         client_->ReplaceOne(c_, project_, "stamped", std::vector<Record>{r});
       }},
      {"Replace of a list under conditions", [&](const std::string&, Item r) {
         client_->ReplaceMany(c_, project_, "stamped", Q(R"({"filter":{"name":"before"}})"), std::vector<Record>{r});
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "u" + std::to_string(++n);
    // Both times are given and stored unchanged, so whatever differs afterwards comes from the
    // write under test.
    Insert({Stamped(id, "before", old_, old_)});
    // The record's own modification time, 2019, and the stored one, 2020, both lie outside the
    // window, so the check below fails if storage keeps either.
    const Window w = During([&] { c.write(id, Stamped(id, "after", std::nullopt, LocalTime(2019, 1, 1, 0, 0))); });
    const entity::Row r = Get(id);
    EXPECT_EQ(r.Text("name"), "after") << c.name;
    EXPECT_EQ(InstantOf(r, "createTime"), old_.instant()) << c.name;
    EXPECT_TRUE(w.Holds(InstantOf(r, "modifyTime"))) << c.name;
  }
}

TEST_P(FilledTimes, AGivenCreationTimeOverwritesOnReplace) {
  const entity::Time given = LocalTime(2021, 6, 1, 12, 0);
  Insert({Stamped("r1", "a", old_, old_), Stamped("r2", "b", old_, old_), Stamped("r3", "c", old_, old_)});
  client_->Replace(c_, project_, "stamped", std::string("r1"), Stamped("r1", "a", given));
  EXPECT_EQ(InstantOf(Get("r1"), "createTime"), given.instant());

  // In one list: the record with a time of its own overwrites, the one without keeps
  // the stored time.
  client_->ReplaceOne(c_, project_, "stamped", std::vector{Stamped("r2", "b", given), Stamped("r3", "c")});
  EXPECT_EQ(InstantOf(Get("r2"), "createTime"), given.instant());
  EXPECT_EQ(InstantOf(Get("r3"), "createTime"), old_.instant());
  // Shows that r3 was written at all; its creation time would look the same had the list skipped
  // it.
  EXPECT_NE(InstantOf(Get("r3"), "modifyTime"), old_.instant());
}

// A record without a type brings no table description and so no fill flags: modifyTime keeps its
// old value although the row changes.
TEST_P(FilledTimes, MapsAreWrittenAsGiven) {
  Insert({Stamped("m1", "a", old_, old_)});
  Record map;
  map.row.Set("name", std::string("changed"));
  EXPECT_EQ(client_->UpdateMany(c_, project_, "stamped", Q(R"({"filter":{"id":"m1"}})"), map), 1);
  EXPECT_EQ(InstantOf(Get("m1"), "modifyTime"), old_.instant());
}

// GoogleTest runs a TEST_P body for the parameters instantiated here; without this line the tests
// above would not run.
DB_INSTANTIATE_ON_EVERY_ENGINE(FilledTimes);

}  // namespace
}  // namespace db::testing
