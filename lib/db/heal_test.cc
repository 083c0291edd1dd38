// The healing matrix on every engine: missing database, table or column met by reads and
// writes, the one retry, the codes 100030001 and 100030002, and reads that never create.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "lib/db/client_test_support.h"
#include "lib/db/error_class.h"
#include "lib/db/fixture_test_support.h"
#include "lib/errors/response_error.h"

namespace db::testing {
namespace {

// Adds no SetUp of its own: each test decides which of database, table and columns exist before
// the call it checks.
class Healing : public EngineTest {
 protected:
  // The record sets kind and enabled, the two columns NarrowTable lacks, so a plain write of it
  // into the narrow table is refused.
  Record One(std::string id = "h1") {
    return Device(std::move(id), "one", 1, 1.0, std::string("a"), {}, LocalTime(2024, 5, 1, 0, 0), true);
  }
  // The device table less its "kind" and "enabled" columns.
  static const entity::TableDesc& NarrowTable() {
    static const entity::TableDesc desc = [] {
      entity::TableDesc d = DeviceTable();
      // Position 7 is enabled and position 4 is kind. The higher one goes first: erasing 4 first
      // would move enabled to 6 and leave begin() + 7 at the end, which must not be erased.
      d.columns.erase(d.columns.begin() + 7);
      d.columns.erase(d.columns.begin() + 4);
      // The one index is on kind, which has just been removed.
      d.indexes.clear();
      return d;
    }();
    return desc;
  }
  int64_t Rows(const std::string& project) {
    return client_->Count(c_, project, "device", QueryOption{});
  }
};

// What a call answers: a count, or the code of the error it threw.
struct Outcome {
  int64_t count = 0;
  int64_t code = 0;  // 0: no error
  std::string message;
};

// Turns a ResponseError into its code and message, with the count left at 0, so a count of 0 means
// an empty answer only when the code is 0 too. Other exceptions pass through and fail the test.
template <class F>
Outcome Attempt(F f) {
  try {
    return Outcome{f(), 0, ""};
  } catch (const errors::ResponseError& e) {
    return Outcome{0, e.code(), e.message()};
  }
}

// Three kinds of answer are told apart: calls by id or model report 100030002, reads and writes by
// filter answer 0 without an error, and the plain twins pass on the database's refusal as
// 100030001.
TEST_P(Healing, MissingProjectOrTable) {
  const bool sqlite = client_->dialect() == Dialect::kSQLite;
  const Record item = One();
  const std::vector<Record> list{One("h1"), One("h2")};
  struct Case {
    const char* name;
    std::function<int64_t()> call;
    int64_t count, code;
  } cases[] = {
      {"FindByID", [&] {
         entity::Row r;
         return int64_t{client_->FindByID(c_, project_, "device", std::string("x"), &r, &DeviceTable())};
       }, 0, 100030002},
      {"FindFilter", [&] {
         Holder h{{}, &DeviceTable()};
         int64_t n = client_->FindFilter(c_, project_, "device", QueryOption::FromJson(json::Parse(R"({"withCount":true})")), &h);
         // Adds the reported count and the rows held, so the expected 0 covers both.
         return n + static_cast<int64_t>(h.rows.size());
       }, 0, 0},
      {"FindFilterFlat", [&] {
         FlatRows rows;
         // A name from an earlier read, which the call must clear even though it finds no table.
         // Were it kept, rows.size() would be 0 and names.size() 1, and the case would answer 1
         // instead of 0.
         rows.names = {"left over"};
         client_->FindFilterFlat(c_, project_, "device", QueryOption{}, &DeviceTable(), &rows);
         return static_cast<int64_t>(rows.size() + rows.names.size());
       }, 0, 0},
      {"FindFilterTable", [&] {
         Holder h;
         return client_->FindFilterTable(c_, project_, "device", QueryOption{}, &h, {{"createTime", "yyyy"}});
       }, 0, 0},
      {"FindManyWithType", [&] {
         Holder h;
         return client_->FindManyWithType(c_, project_, "device", QueryOption{}, DeviceTable(), &h);
       }, 0, 0},
      {"Count", [&] { return client_->Count(c_, project_, "device", QueryOption{}, &DeviceTable()); }, 0, 0},
      {"UpdateByID", [&] { return client_->UpdateByID(c_, project_, "device", std::string("x"), item); }, 0, 100030002},
      {"UpdateModel", [&] { return client_->UpdateModel(c_, project_, "device", item); }, 0, 100030002},
      {"ReplaceByID", [&] { return client_->ReplaceByID(c_, project_, "device", std::string("h1"), item); }, 0,
       100030002},
      {"ReplaceModel", [&] { return client_->ReplaceModel(c_, project_, "device", item); }, 0, 100030002},
      {"UpdateFilter", [&] {
         return client_->UpdateFilter(c_, project_, "device", QueryOption::FromJson(json::Parse(R"({"filter":{"id":"x"}})")), item);
       }, 0, 0},
      {"ReplaceFilter", [&] {
         return client_->ReplaceFilter(c_, project_, "device", QueryOption::FromJson(json::Parse(R"({"filter":{"id":"x"}})")), item);
       }, 0, 0},
      {"ReplaceByID (list)", [&] { return client_->ReplaceByID(c_, project_, "device", list); }, 0,
       100030002},
      {"ReplaceModel (list)", [&] { return client_->ReplaceModel(c_, project_, "device", list); }, 0, 100030002},
      {"ReplaceFilter (list)",
       [&] { return client_->ReplaceFilter(c_, project_, "device", QueryOption{}, list); }, 0, 0},
      // Plain twins do not heal: the database error.
      {"Find", [&] {
         entity::Row r;
         return int64_t{client_->Find(c_, project_, "device", std::string("x"), &r)};
       }, 0, 100030001},
      {"Update", [&] { return client_->Update(c_, project_, "device", std::string("x"), item); }, 0, 100030001},
  };
  for (const auto& c : cases) {
    Outcome o = Attempt(c.call);
    EXPECT_EQ(o.code, c.code) << c.name;
    EXPECT_EQ(o.count, c.count) << c.name;
    // The message is compared for this code alone; 100030001 carries the database's own text,
    // which differs by engine.
    if (c.code == 100030002) { EXPECT_EQ(o.message, "资源不存在") << c.name; }
    // Reads and updates never create the project database.
    if (!sqlite) { EXPECT_FALSE(ProjectExists(project_)) << c.name; }
  }
  // The same on a project that exists but lacks the table.
  client_->CreateDB(project_);
  // The cases share one project, so none of them may create the table. Find and Update stand last
  // and would show it: with the table there, Find would no longer answer 100030001.
  for (const auto& c : cases) {
    Outcome o = Attempt(c.call);
    EXPECT_EQ(o.code, c.code) << c.name << " (table missing)";
  }
}

TEST_P(Healing, SaveCreatesProjectTableAndColumns) {
  std::vector<Record> first{One("h1")};
  EXPECT_EQ(client_->Save(c_, project_, "device", &first), 1);  // database and table created
  if (client_->dialect() != Dialect::kSQLite) { EXPECT_TRUE(ProjectExists(project_)); }

  // A narrower table gains the record's columns on the next save.
  client_->DropTable(project_, "device");
  // The table was dropped first because CreateTable leaves an existing one as it is and would not
  // narrow it.
  client_->CreateTable(c_, project_, "device", NarrowTable());
  std::vector<Record> second{One("h2")};
  EXPECT_EQ(client_->Save(c_, project_, "device", &second), 1);
  entity::Row r;
  ASSERT_TRUE(client_->FindByID(c_, project_, "device", std::string("h2"), &r, &DeviceTable()));
  // Values are compared, not the mere presence of the columns: a typed read can add missing
  // columns itself, and they would then be null.
  EXPECT_EQ(r.Text("kind"), "a");
  EXPECT_EQ(r.Get("enabled"), entity::Value(true));
}

TEST_P(Healing, ReplaceOfAListAddsTheColumnsOfTheRecordType) {
  client_->CreateTable(c_, project_, "device", NarrowTable());
  const std::vector<Record> list{One("h1"), One("h2")};
  // The table is empty, so both records are inserted, and the answer counts them. Getting there
  // takes the healing step, since the records name kind and enabled.
  EXPECT_EQ(client_->ReplaceFilter(c_, project_, "device", QueryOption{}, list), 2);
  entity::Row r;
  ASSERT_TRUE(client_->FindByID(c_, project_, "device", std::string("h2"), &r, &DeviceTable()));
  EXPECT_EQ(r.Text("kind"), "a");
  // The plain twin does not widen.
  client_->DropTable(project_, "device");
  // The call above widened the table, so the narrow one has to be built again before the plain
  // twin can fail on it.
  client_->CreateTable(c_, project_, "device", NarrowTable());
  EXPECT_EQ(Attempt([&] { return client_->ReplaceMany(c_, project_, "device", QueryOption{}, list); }).code,
            100030001);
}

TEST_P(Healing, ReadAddsTheColumnsOfTheRecordType) {
  client_->CreateTable(c_, project_, "device", NarrowTable());
  Record narrow;
  // Typed by the narrow table, so that Create names no column the table lacks and the row is
  // stored without healing.
  narrow.type = &NarrowTable();
  narrow.row.Set("id", std::string("n1"));
  narrow.row.Set("name", std::string("narrow"));
  std::vector<Record> rows{narrow};
  client_->Create(c_, project_, "device", &rows);

  // The holder's type is the wide table, and that is where the read learns which columns to add
  // when the projected kind is missing.
  Holder h{{}, &DeviceTable()};
  EXPECT_EQ(client_->FindFilter(c_, project_, "device",
                                QueryOption::FromJson(json::Parse(R"({"project":{"kind":1,"id":1},"withCount":true})")), &h),
            1);
  ASSERT_EQ(h.rows.size(), 1u);
  // The row was stored before the column existed, so it holds null there.
  EXPECT_TRUE(h.rows[0].IsNull("kind"));
  // By now the table has the column; this part checks how the flat layout presents it, a name in
  // the list and a null value in the row.
  FlatRows flat;
  client_->FindFilterFlat(c_, project_, "device", QueryOption::FromJson(json::Parse(R"({"project":{"kind":1,"id":1}})")),
                          &DeviceTable(), &flat);
  ASSERT_EQ(flat.size(), 1u);
  // Has to stop the test on failure, since At would index far outside the values with npos as the
  // column.
  ASSERT_NE(flat.Find("kind"), std::string_view::npos);
  EXPECT_TRUE(entity::IsNull(flat.At(0, flat.Find("kind"))));
  EXPECT_EQ(flat.At(0, flat.Find("id")), entity::Value(std::string("n1")));

  // Existing columns are left as they are: CreateTable on an existing table adds nothing,
  // UpdateTable adds and never narrows.
  client_->UpdateTable(c_, project_, "device", NarrowTable());
  entity::Row r;
  ASSERT_TRUE(client_->FindByID(c_, project_, "device", std::string("n1"), &r, &DeviceTable()));
  // Looks for the key and not for a value: n1 was stored without enabled, so null is all it can
  // hold.
  EXPECT_EQ(r.values.count("enabled"), 1u);
}

TEST_P(Healing, WithTypeWidensForAMapHolder) {
  client_->CreateTable(c_, project_, "device", NarrowTable());
  Holder maps;  // a map holder has nothing to migrate from; the separate type has
  EXPECT_EQ(client_->FindManyWithType(c_, project_, "device",
                                      QueryOption::FromJson(json::Parse(R"({"project":{"kind":1},"withCount":true})")),
                                      DeviceTable(), &maps),
            0);
  // The filter names enabled, which the read above did not project; the count has to answer 0
  // instead of failing on the column.
  EXPECT_EQ(client_->Count(c_, project_, "device", QueryOption::FromJson(json::Parse(R"({"filter":{"enabled":true}})")),
                           &DeviceTable()),
            0);
}

TEST_P(Healing, WholeTransactionRunsOnceMoreAfterCreation) {
  // A write wrapper: the transaction fails on the missing store, is healed, runs again.
  auto write = [&] {
    // The records are built inside the callback, so each run of the transaction starts from rows
    // of its own.
    client_->Transaction([&](SimpleClient& tx) {
      std::vector<Record> r{One("tx1")};
      tx.Create(c_, project_, "device", &r);
    });
  };
  std::exception_ptr healed;
  try {
    write();
  } catch (const errors::ResponseError&) {
    // Called inside the handler because std::current_exception gives the caught error only while
    // it is being handled.
    healed = client_->CheckErrAndCreate(c_, project_, "device", DeviceTable(), std::current_exception());
  }
  // Null means that the missing store was created and the error is settled. Healing does not
  // repeat the transaction; the caller does, with the next line.
  EXPECT_EQ(healed, nullptr);
  write();
  // One row after two runs: the failed run left nothing behind.
  EXPECT_EQ(Rows(project_), 1);

  // A narrower table: widened, and the answer says so.
  client_->DropTable(project_, "device");
  client_->CreateTable(c_, project_, "device", NarrowTable());
  try {
    write();
    ADD_FAILURE() << "the narrow table took the record";
  } catch (const errors::ResponseError&) {
    healed = client_->CheckErrAndCreate(c_, project_, "device", DeviceTable(), std::current_exception());
  }
  // Unlike a created store, a widened table is answered with its error class, so a caller that
  // runs again on null alone would miss this case.
  EXPECT_TRUE(errors::Is(healed, ErrUnknownColumn));
  write();
  EXPECT_EQ(Rows(project_), 1);
}

TEST_P(Healing, ClassifiesByEngineCodes) {
  client_->CreateTable(c_, project_, "device", NarrowTable());
  // Runs f, which must fail with the general code 100030001, and hands back the exception for
  // CheckErr to classify. This shows that callers get the same code whatever the class.
  auto failure = [&](auto f) -> std::exception_ptr {
    try {
      f();
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), 100030001);
      return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return nullptr;
  };
  // An insert naming a column the table lacks.
  std::vector<Record> wide{One()};
  auto column = failure([&] { client_->Create(c_, project_, "device", &wide); });
  EXPECT_TRUE(errors::Is(client_->CheckErr(project_, column), ErrUnknownColumn));

  // A missing table.
  auto table = failure([&] { client_->Create(c_, project_, "nosuch", &wide); });
  EXPECT_TRUE(errors::Is(client_->CheckErr(project_, table), ErrTableNotExist));

  // A condition on a missing column is no missing column on MySQL (nothing to migrate).
  auto where = failure([&] {
    client_->FindCount(c_, project_, "device", QueryOption::FromJson(json::Parse(R"({"filter":{"nosuch":1}})")));
  });
  // MySQL's text names the clause, so a failed condition can be told from a failed column list.
  // PostgreSQL's 42703 and SQLite's "no such column" do not say where the column stood, so nothing
  // is asserted for them.
  if (client_->dialect() == Dialect::kMySQL) {
    EXPECT_FALSE(errors::Is(client_->CheckErr(project_, where), ErrUnknownColumn));
  }
  // Whatever is not recognised comes back unchanged.
  auto other = failure([&] {
    Record narrow;
    narrow.type = &NarrowTable();
    narrow.row.Set("id", std::string("same"));
    // The same id twice breaks the primary key, a failure outside the four classes. The narrow
    // type keeps a missing column from failing first.
    std::vector<Record> dup{narrow, narrow};
    client_->Create(c_, project_, "device", &dup);
  });
  // Compares the pointers, so the very same exception object must come back, not an equal one.
  EXPECT_EQ(client_->CheckErr(project_, other), other);
}

TEST_P(Healing, ConcurrentSavesIntoAMissingTable) {
  constexpr int kWriters = 4;
  std::vector<std::thread> writers;
  // Sized before the threads start: each writes its own slot, so no lock is needed and the vector
  // does not move under them.
  std::vector<std::string> failures(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      // Caught inside the thread, because an exception that leaves a thread's function ends the
      // whole program.
      try {
        // Ids w0 to w3 differ, so the writers compete over creating the database and table, not
        // over a row.
        std::vector<Record> r{One("w" + std::to_string(i))};
        client_->Save(c_, project_, "device", &r);
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  }
  // Joined before the failures are read; until then a thread may still be writing its slot.
  for (auto& w : writers) w.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // A save that lost the race to create the table must still have stored its row, hence 4.
  EXPECT_EQ(Rows(project_), kWriters);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(Healing);

}  // namespace
}  // namespace db::testing
