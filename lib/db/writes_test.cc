// Writes and transactions on every engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/db/client_test_support.h"
#include "lib/db/error_class.h"
#include "lib/db/factory.h"
#include "lib/db/fixture_test_support.h"
#include "lib/db/settings.h"
#include "lib/db/sqlite_files.h"
#include "lib/errors/response_error.h"
#include "lib/testing/servers.h"

namespace db::testing {
namespace {

// Each test starts from six loaded rows, d1 to d6, so the expected counts are offsets from 6:
// seven means one insert, three means three deletes. Values such as "alpha" for d1 or status 3 for
// d5 and d6 come from that load, so changing it moves the expectations below.
class Writes : public EngineTest {
 protected:
  // A skip raised in the base SetUp() only returns from that function, so IsSkipped() has to be
  // asked before client_ is used.
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    LoadDevices(*client_, project_);
  }
  // The result of FindByID is dropped: an id that matches nothing leaves the row empty, which
  // callers can test with values.empty().
  entity::Row Get(const std::string& id) {
    entity::Row r;
    client_->FindByID(c_, project_, "device", id, &r, &DeviceTable());
    return r;
  }
  int64_t Rows() { return client_->Count(c_, project_, "device", QueryOption{}); }
  static QueryOption Q(const char* text) { return QueryOption::FromJson(json::Parse(text)); }
  // The row as the list writes of the tests overwrite it: every column from the record
  // Device(id, "", 0, {}, {}, {}, 2025-01-01 00:00, false).
  static void ExpectOverwritten(const entity::Row& changed, const char* name) {
    // The empty string, 0 and false must arrive as values, while the fields given as {} must
    // arrive as NULL. The two groups are checked apart so that neither can pass for the other.
    EXPECT_EQ(changed.Text("name"), "") << name;
    EXPECT_EQ(changed.Get("status"), entity::Value(int64_t{0})) << name;
    EXPECT_EQ(changed.Get("enabled"), entity::Value(false)) << name;
    for (const char* absent : {"score", "kind", "setting"}) EXPECT_TRUE(changed.IsNull(absent)) << name;
    // get_if gives null if the column holds another type, NULL included. The ASSERT then leaves
    // this helper before the dereference, but not the calling test.
    const auto* created = std::get_if<entity::Time>(&changed.Get("createTime"));
    ASSERT_NE(created, nullptr) << name;
    // Compared by instant(), so what counts is the point in time, not equality of two Time
    // objects.
    EXPECT_EQ(created->instant(), LocalTime(2025, 1, 1, 0, 0).instant()) << name;
  }
  // Returns 0 when f() ends normally and leaves *text alone in that case. Exceptions of other
  // types are not caught and fail the calling test.
  static int64_t CodeOf(const std::function<void()>& f, std::string* text = nullptr) {
    try {
      f();
    } catch (const errors::ResponseError& e) {
      if (text) *text = e.Text();
      return e.code();
    }
    return 0;
  }
};

TEST_P(Writes, UpdateSkipsZeroValuesReplaceWritesThem) {
  Record partial;
  // With a type set, Update leaves out zero values: of the three columns only score is written,
  // and d1 keeps "alpha" and status 1. A record without a type behaves differently, see
  // MapsWriteEveryKeyAndNeedAKey.
  partial.type = &DeviceTable();
  partial.row.Set("name", std::string(""));
  partial.row.Set("status", int64_t{0});
  partial.row.Set("score", 9.5);
  EXPECT_EQ(client_->Update(c_, project_, "device", std::string("d1"), partial), 1);
  entity::Row d1 = Get("d1");
  EXPECT_EQ(d1.Text("name"), "alpha");
  EXPECT_EQ(d1.Get("status"), entity::Value(int64_t{1}));
  EXPECT_EQ(d1.Get("score"), entity::Value(9.5));

  // The same record through Replace writes "" and 0 as they are, and also clears the columns it
  // never set.
  EXPECT_EQ(client_->Replace(c_, project_, "device", std::string("d1"), partial), 1);
  d1 = Get("d1");
  EXPECT_EQ(d1.Text("name"), "");
  EXPECT_EQ(d1.Get("status"), entity::Value(int64_t{0}));
  EXPECT_TRUE(d1.IsNull("kind"));  // absent in the record: NULL
}

TEST_P(Writes, UpdateNeverInsertsReplaceDoes) {
  Record item = DeviceRows()[0];
  item.row.Set("id", std::string("d9"));
  // No row has the key d9, so Update reports 0 rows and raises no error; Replace with the same
  // arguments then inserts it.
  EXPECT_EQ(client_->Update(c_, project_, "device", std::string("d9"), item), 0);
  EXPECT_EQ(Rows(), 6);
  EXPECT_EQ(client_->Replace(c_, project_, "device", std::string("d9"), item), 1);
  EXPECT_EQ(Get("d9").Text("name"), "alpha");
  EXPECT_EQ(Rows(), 7);
}

TEST_P(Writes, ReplaceUnderConditionsThatExcludeTheRowChangesNothing) {
  // d2 exists but the filter excludes it: no row changes and d2 is not overwritten.
  Record item = DeviceRows()[1];
  item.row.Set("name", std::string("overwritten"));
  // The record carries the key d2, but the key alone is not enough: the stored row must also meet
  // the filter. A failed match must not turn into an insert of d2 either.
  EXPECT_EQ(client_->ReplaceMany(c_, project_, "device", Q(R"({"filter":{"status":99}})"), item), 0);
  EXPECT_EQ(Get("d2").Text("name"), "beta");
  // The same record under a filter that d2 meets, which shows that the 0 above came from the
  // filter and not from the record.
  EXPECT_EQ(client_->ReplaceFilter(c_, project_, "device", Q(R"({"filter":{"status":1}})"), item), 1);
  EXPECT_EQ(Get("d2").Text("name"), "overwritten");
}

TEST_P(Writes, ReplaceOfAListInsertsOrOverwritesInOneStatement) {
  // Each form without conditions gets d<i> changed in every column and a new row n<i>.
  using List = const std::vector<Record>&;
  // An empty query adds no condition, so ReplaceMany and ReplaceFilter match by key alone, like
  // the forms that take no query.
  const QueryOption key_only = Q("{}");
  struct Case {
    const char* name;
    std::function<int64_t(List)> call;
  } cases[] = {
      {"Replace", [&](List l) { return client_->Replace(c_, project_, "device", l); }},
      {"ReplaceOne", [&](List l) { return client_->ReplaceOne(c_, project_, "device", l); }},
      {"ReplaceMany", [&](List l) { return client_->ReplaceMany(c_, project_, "device", key_only, l); }},
      {"ReplaceByID", [&](List l) { return client_->ReplaceByID(c_, project_, "device", l); }},
      {"ReplaceModel", [&](List l) { return client_->ReplaceModel(c_, project_, "device", l); }},
      {"ReplaceFilter", [&](List l) { return client_->ReplaceFilter(c_, project_, "device", key_only, l); }},
  };
  const bool mysql = client_->dialect() == Dialect::kMySQL;
  // The cases share one table and run in order, so the expected count grows by one with each: 7
  // after the first, 12 after the sixth.
  int64_t rows = 6;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Every case gets its own pair of ids, d1 and n1 up to d6 and n6, so that none meets a row an
    // earlier case has written.
    const std::string old_id = "d" + std::to_string(i + 1), new_id = "n" + std::to_string(i + 1);
    std::vector<Record> list{Device(old_id, "", 0, {}, {}, {}, LocalTime(2025, 1, 1, 0, 0), false),
                             Device(new_id, "new", 7, 7.5, std::string("z"), {}, LocalTime(2025, 2, 1, 0, 0), true)};
    // MySQL counts an overwritten row twice.
    EXPECT_EQ(cases[i].call(list), mysql ? 3 : 2) << cases[i].name;
    EXPECT_EQ(Rows(), ++rows) << cases[i].name;
    ExpectOverwritten(Get(old_id), cases[i].name);
    EXPECT_EQ(Get(new_id).Text("kind"), "z") << cases[i].name;
  }
  // An empty list is accepted and changes nothing, rather than being an error.
  EXPECT_EQ(client_->Replace(c_, project_, "device", std::vector<Record>{}), 0);
}

TEST_P(Writes, ReplaceOfAListUnderConditionsOverwritesOnlyTheRowsTheySelect) {
  // The filter selects the first row of each case and excludes the second; the new row
  // is no row the filter selects, so nothing is inserted.
  using List = const std::vector<Record>&;
  const QueryOption status_1 = Q(R"({"filter":{"status":1}})");
  struct Case {
    const char* name;
    std::function<int64_t(List)> call;
    // The second case needs rows of its own: the first one sets d1 to status 0, after which the
    // filter no longer selects it.
    const char *selected, *excluded, *fresh;
  } cases[] = {
      {"ReplaceMany", [&](List l) { return client_->ReplaceMany(c_, project_, "device", status_1, l); }, "d1", "d3",
       "n1"},
      {"ReplaceFilter", [&](List l) { return client_->ReplaceFilter(c_, project_, "device", status_1, l); }, "d2",
       "d4", "n2"},
  };
  for (const auto& c : cases) {
    // Read before the call, as the check below compares the excluded row with its name from before
    // the write.
    const std::string excluded_name = Get(c.excluded).Text("name");
    // The filter looks at stored rows, not at the incoming records: the first record carries
    // status 0 and is still written, the third carries status 1 and is still not inserted.
    std::vector<Record> list{Device(c.selected, "", 0, {}, {}, {}, LocalTime(2025, 1, 1, 0, 0), false),
                             Device(c.excluded, "excluded", 9, 9.5, std::string("z"), {}, LocalTime(2025, 1, 1, 0, 0),
                                    true),
                             Device(c.fresh, "new", 1, 7.5, std::string("z"), {}, LocalTime(2025, 2, 1, 0, 0), true)};
    // One on MySQL too, unlike the 3 for an overwrite and an insert without conditions.
    EXPECT_EQ(c.call(list), 1) << c.name;
    ExpectOverwritten(Get(c.selected), c.name);
    EXPECT_EQ(Get(c.excluded).Text("name"), excluded_name) << c.name;
    EXPECT_TRUE(Get(c.fresh).values.empty()) << c.name;
    EXPECT_EQ(Rows(), 6) << c.name;
  }
  // Maps under conditions: a column another map of the list writes becomes NULL.
  std::vector<Record> maps(2);
  maps[0].row.Set("id", std::string("d5"));
  maps[0].row.Set("name", std::string("from map"));
  maps[1].row.Set("id", std::string("d6"));
  maps[1].row.Set("kind", std::string("k"));
  // The filter takes rows whose kind is not NULL, so of d5 and d6 only d6 is written. The columns
  // in play are id, name and kind, the union of both maps.
  EXPECT_EQ(client_->ReplaceMany(c_, project_, "device", Q(R"({"filter":{"kind":{"$exists":true}}})"), maps), 1);
  EXPECT_EQ(Get("d5").Text("name"), "delta_x");  // its kind is NULL: not selected
  const entity::Row d6 = Get("d6");
  EXPECT_EQ(d6.Text("kind"), "k");
  EXPECT_TRUE(d6.IsNull("name"));
  EXPECT_EQ(d6.Get("status"), entity::Value(int64_t{3}));  // not in any map: kept
}

TEST_P(Writes, ReplaceOfMapsWritesTheUnionOfTheirKeys) {
  // d1 is overwritten: "kind", which its map lacks, becomes NULL; m1 is inserted with
  // NULL in "name".
  std::vector<Record> maps(2);
  maps[0].row.Set("id", std::string("d1"));
  maps[0].row.Set("name", std::string("from map"));
  maps[1].row.Set("id", std::string("m1"));
  maps[1].row.Set("kind", std::string("k"));
  // Both rows are written with the columns id, name and kind: (d1, "from map", NULL) and (m1,
  // NULL, "k").
  client_->ReplaceOne(c_, project_, "device", maps);
  const entity::Row d1 = Get("d1");
  EXPECT_EQ(d1.Text("name"), "from map");
  EXPECT_TRUE(d1.IsNull("kind"));
  EXPECT_EQ(d1.Get("status"), entity::Value(int64_t{1}));  // not in any map: kept
  const entity::Row m1 = Get("m1");
  EXPECT_EQ(m1.Text("kind"), "k");
  EXPECT_TRUE(m1.IsNull("name"));
  EXPECT_EQ(Rows(), 7);
}

TEST_P(Writes, ReplaceOfAListInsideATransactionRollsBack) {
  // One record overwrites d1 and the other inserts t1, so the rollback has to undo both kinds of
  // change.
  std::vector<Record> list{Device("d1", "tx", 1, {}, {}, {}, LocalTime(2025, 1, 1, 0, 0), true),
                           Device("t1", "tx", 1, {}, {}, {}, LocalTime(2025, 1, 1, 0, 0), true)};
  EXPECT_THROW(client_->Transaction([&](SimpleClient& tx) {
    // The write must go through tx to belong to the transaction.
    tx.ReplaceOne(c_, project_, "device", list);
    // An exception that leaves the callback triggers the rollback, and it reaches the caller with
    // its own type.
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(Get("d1").Text("name"), "alpha");
  EXPECT_EQ(Rows(), 6);
}

TEST_P(Writes, MapsWriteEveryKeyAndNeedAKey) {
  Record map;
  // monostate is the NULL value of a row. As this record has no type, the key is written as NULL
  // instead of being skipped.
  map.row.Set("kind", std::monostate{});
  map.row.Set("name", std::string("m"));
  EXPECT_EQ(client_->UpdateMany(c_, project_, "device", Q(R"({"filter":{"id":{"$in":["d1","d2"]}}})"), map), 2);
  EXPECT_TRUE(Get("d1").IsNull("kind"));
  EXPECT_EQ(Get("d2").Text("name"), "m");

  std::string text;
  // The map holds no id and the call brings no filter, so nothing would limit the update to a row.
  // It is refused before it can touch the whole table.
  EXPECT_EQ(CodeOf([&] { client_->UpdateOne(c_, project_, "device", map); }, &text), 100030001);
  // The duplicate key tests expect the same code, so the text is what tells a missing condition
  // from a database error.
  EXPECT_EQ(text, "WHERE conditions required");
  // An empty query counts as no condition, for UpdateMany just as for the deletes below.
  EXPECT_EQ(CodeOf([&] { client_->UpdateMany(c_, project_, "device", Q("{}"), map); }), 100030001);
  EXPECT_EQ(CodeOf([&] { client_->ReplaceOne(c_, project_, "device", map); }), 100030001);
}

TEST_P(Writes, DeletesNeedACondition) {
  std::string text;
  // The second query does have a filter, but $in with a string instead of a list yields no
  // condition. Without the refusal such a delete would empty the table.
  for (const char* q : {"{}", R"({"filter":{"x":{"$in":"only"}}})"}) {
    EXPECT_EQ(CodeOf([&] { client_->DeleteFilter(c_, project_, "device", Q(q)); }, &text), 100030001) << q;
    EXPECT_EQ(text, "WHERE conditions required");
  }
  EXPECT_EQ(Rows(), 6);
  // From 6 rows, status 3 removes d5 and d6, then d1 goes by its id, which leaves 3. Deleting an
  // absent id is neither an error nor a change.
  EXPECT_EQ(client_->DeleteFilter(c_, project_, "device", Q(R"({"filter":{"status":3}})")), 2);
  client_->DeleteByID(c_, project_, "device", std::string("d1"));
  client_->DeleteByID(c_, project_, "device", std::string("absent"));
  EXPECT_EQ(Rows(), 3);
}

TEST_P(Writes, CopiesTheRowsAFilterSelectsAndNeedsACondition) {
  client_->CreateTable(c_, project_, "device_copy", DeviceTable());
  std::string text;
  EXPECT_EQ(CodeOf([&] { client_->CopyFilter(c_, project_, "device", "device_copy", DeviceTable(), Q("{}")); }, &text),
            100030001);
  EXPECT_EQ(text, "WHERE conditions required");
  // The refused copy must leave the target empty, not merely report the error.
  EXPECT_EQ(client_->Count(c_, project_, "device_copy", QueryOption{}), 0);

  EXPECT_EQ(client_->CopyFilter(c_, project_, "device", "device_copy", DeviceTable(),
                                Q(R"({"filter":{"status":3}})")),
            2);
  EXPECT_EQ(Rows(), 6);  // the source keeps its rows
  for (const char* id : {"d5", "d6"}) {
    entity::Row copy;
    ASSERT_TRUE(client_->Find(c_, project_, "device_copy", std::string(id), &copy, &DeviceTable())) << id;
    entity::Row source = Get(id);
    // Column by column, so NULLs are compared too: d5 has a NULL kind that must not turn into an
    // empty string.
    for (const auto& column : DeviceTable().columns)
      EXPECT_EQ(copy.Get(column.name), source.Get(column.name)) << id << " " << column.name;
  }
  EXPECT_EQ(client_->Count(c_, project_, "device_copy", QueryOption{}), 2);
  // A second copy of the same rows meets their keys: the database error, nothing copied.
  EXPECT_EQ(CodeOf([&] {
              client_->CopyFilter(c_, project_, "device", "device_copy", DeviceTable(), Q(R"({"filter":{"status":3}})"));
            }),
            100030001);
  EXPECT_EQ(client_->Count(c_, project_, "device_copy", QueryOption{}), 2);
}

// Save does not overwrite: where Replace would rewrite the row with this key, Save fails and the
// table keeps its 6 rows.
TEST_P(Writes, DuplicateKeyIsTheDatabaseError) {
  std::vector<Record> again{DeviceRows()[0]};
  EXPECT_EQ(CodeOf([&] { client_->Save(c_, project_, "device", &again); }), 100030001);
  EXPECT_EQ(Rows(), 6);
}

TEST_P(Writes, AssignedIdsAreWrittenBack) {
  entity::TableDesc link;
  link.name = "link";
  link.columns = {{.name = "id", .type = entity::ColumnType::kUint64, .primary_key = true, .auto_increment = true},
                  {.name = "userId", .type = entity::ColumnType::kText, .size = 64},
                  {.name = "roleId", .type = entity::ColumnType::kText, .size = 64}};
  link.indexes = {{.name = "ix_link_user_role", .unique = true, .columns = {{.name = "userId"}, {.name = "roleId"}}}};
  // The rows go in without an id. Save takes the list by pointer so that it can store the assigned
  // ids in these same records.
  std::vector<Record> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[i].type = &link;
    rows[i].row.Set("userId", std::string("u"));
    rows[i].row.Set("roleId", "r" + std::to_string(i));
  }
  EXPECT_EQ(client_->Save(c_, project_, "link", &rows), 3);
  for (int i = 0; i < 3; ++i) {
    entity::Row r;
    // Looking each row up by its written-back id and comparing roleId shows that the ids landed on
    // the right records: ids in a different order would find another role.
    ASSERT_TRUE(client_->FindByID(c_, project_, "link", rows[i].row.Get("id"), &r, &link)) << i;
    EXPECT_EQ(r.Text("roleId"), "r" + std::to_string(i));
  }
  // The composite unique index exists.
  std::vector<Record> dup{rows[0]};
  // The copied id is reset so that the primary key of rows[0] cannot cause the clash. What remains
  // is the pair ("u", "r0"), which only the unique index can refuse.
  dup[0].row.Set("id", uint64_t{0});
  EXPECT_EQ(CodeOf([&] { client_->Create(c_, project_, "link", &dup); }), 100030001);
}

TEST_P(Writes, TransactionsCommitAndRollBack) {
  // A callback that returns normally commits: t1 brings the count to 7, and the update of d1 is
  // kept with it.
  client_->Transaction([&](SimpleClient& tx) {
    std::vector<Record> a{Device("t1", "t", 1, {}, {}, {}, LocalTime(2024, 6, 1, 0, 0), true)};
    tx.Create(c_, project_, "device", &a);
    Record upd;
    upd.row.Set("name", std::string("in tx"));
    tx.Update(c_, project_, "device", std::string("d1"), upd);
  });
  EXPECT_EQ(Rows(), 7);
  EXPECT_EQ(Get("d1").Text("name"), "in tx");

  const errors::ResponseError failure = errors::New400Response(123, "stop");
  try {
    client_->Transaction([&](SimpleClient& tx) {
      std::vector<Record> a{Device("t2", "t", 1, {}, {}, {}, LocalTime(2024, 6, 1, 0, 0), true),
                            Device("t3", "t", 1, {}, {}, {}, LocalTime(2024, 6, 1, 0, 0), true)};
      tx.Create(c_, project_, "device", &a);
      // 7 committed rows plus the 2 just created. The count runs on tx and so sees rows that are
      // not committed yet.
      EXPECT_EQ(tx.FindCount(c_, project_, "device", QueryOption{}), 9);  // its own writes
      throw failure;
    });
    // Not fatal, so the row count after the block is still checked.
    ADD_FAILURE() << "the failure did not pass";
  } catch (const errors::ResponseError& e) {
    // Compared as a whole with the thrown object: the transaction must not wrap or replace the
    // caller's error.
    EXPECT_TRUE(e == failure);  // unchanged
  }
  EXPECT_EQ(Rows(), 7);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(Writes);

class Projects : public EngineTest {};

// Covers the length limit (63 characters pass, 64 do not), the character set and reserved names.
// Names such as "information_schema" or "sys" are well formed but belong to database servers
// themselves, and they are refused on every engine; "MySQL" shows that upper case does not get
// round this.
TEST_P(Projects, IdsOfASafeFormOnly) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"p-1_A", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"", false},
      {"a b", false},
      {"a.b", false},
      {"a`b", false},
      {"a\"b", false},
      {"x;DROP DATABASE itest", false},
      {"information_schema", false},
      {"MySQL", false},
      {"pg_catalog", false},
      {"public", false},
      {"sys", false},
  };
  for (const auto& c : cases) {
    bool refused = false;
    try {
      // The first call that throws ends the case, so an id refused by the query never reaches
      // CreateDB or DropDB.
      Holder h;
      client_->FindFilter(c_, c.id, "device", QueryOption{}, &h);
      client_->CreateDB(c.id);
      client_->DropDB(c.id);
    } catch (const errors::ResponseError& e) {
      // Only status 400 with exactly this message counts as a refusal of the id; another
      // ResponseError leaves refused false.
      refused = e.status_code() == 400 && e.message() == "项目ID格式不正确";
    }
    EXPECT_EQ(refused, !c.ok) << c.id;
  }
}

TEST_P(Projects, CreateAndDropAreIdempotent) {
  client_->CreateDB(project_);
  client_->CreateDB(project_);
  std::vector<Record> one{DeviceRows()[0]};
  client_->Save(c_, project_, "device", &one);
  // Repeated with a row in place: creating an existing project must keep its data, which the count
  // of 1 confirms.
  client_->CreateDB(project_);  // changes nothing
  EXPECT_EQ(client_->Count(c_, project_, "device", QueryOption{}), 1);
  client_->DropDB(project_);
  client_->DropDB(project_);
  // Servers keep a project under its own name and qualify the table with it. SQLite gives each
  // project a file, so the table name stands alone.
  if (client_->dialect() != Dialect::kSQLite) {
    EXPECT_FALSE(ProjectExists(project_));
    EXPECT_EQ(client_->GetTableName(project_, "device"), project_ + ".device");
  } else {
    EXPECT_FALSE(std::filesystem::exists(SqliteProjectFile(settings_.sqlite3.path, project_)));
    EXPECT_EQ(client_->GetTableName(project_, "device"), "device");
  }
  // The project is already gone here, and dropping one of its tables must still not throw.
  client_->DropTable(project_, "device");
}

DB_INSTANTIATE_ON_EVERY_ENGINE(Projects);

TEST(NewClient, RefusesUnknownTypes) {
  // The type is matched exactly, with case: "sqlite" is unknown while "sqlite3" in the next test
  // is accepted.
  for (const char* type : {"MySQL", "Postgres", "sqlite", ""}) {
    settings::Gorm s;
    s.db_type = type;
    try {
      NewClient(s);
      ADD_FAILURE() << type;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "unknown db") << type;
    }
  }
}

TEST(NewClient, SqliteMakesItsFolderAndUnreachableServersFail) {
  const std::string dir = testing_support::MakeTempDir("db-new-");
  settings::Gorm s;
  s.db_type = "sqlite3";
  // Neither a nor b exists yet, so both levels have to be created before the database file can be
  // opened.
  s.sqlite3.path = dir + "/a/b/core.db";
  auto client = NewClient(s);
  EXPECT_TRUE(std::filesystem::exists(dir + "/a/b"));
  // Closed first, so that the database is no longer open when its folder is removed.
  client->Close();
  std::filesystem::remove_all(dir);

  settings::Gorm pg;
  pg.db_type = "postgres";
  pg.postgres.host = "127.0.0.1";
  pg.postgres.port = 1;  // nothing listens there
  pg.postgres.user = "u";
  pg.postgres.db_name = "d";
  try {
    // The constructor function itself has to reach the server, so a wrong address shows here and
    // not at the first query.
    NewClient(pg);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the message depends on the driver and the platform.
    EXPECT_EQ(std::string(e.what()).rfind("gormdb db ping err: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace db::testing
