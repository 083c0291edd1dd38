// Table creation on every engine: CreateTable, UpdateTable and CreateTables against a
// missing and an existing table, a failing table that stops a list, a project that is
// made on the way, and a widening that makes no table.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/db/client_test_support.h"
#include "lib/db/engine.h"
#include "lib/db/error_class.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/sql.h"
#include "lib/db/sqlite_files.h"
#include "lib/db/rules.h"
#include "lib/db/select.h"
#include "lib/errors/response_error.h"

namespace db::testing {
namespace {

using entity::ColumnType;

// A small table of the given name; `narrow`: without its "kind" column and index.
entity::TableDesc Gauge(const std::string& table, bool narrow = false) {
  entity::TableDesc d;
  d.name = table;
  d.columns = {
      {.name = "id", .type = ColumnType::kText, .size = 64, .primary_key = true},
      {.name = "value", .type = ColumnType::kDouble},
  };
  if (!narrow) {
    d.columns.push_back({.name = "kind", .type = ColumnType::kText, .size = 32});
    d.indexes = {{.name = "ix_" + table + "_kind", .columns = {{.name = "kind"}}}};
  }
  return d;
}

class TableCreation : public EngineTest {
 protected:
  // What the catalogue lists for a query of names, read on a connection of its own.
  std::set<std::string> Names(const Sql& q) { return Texts(q, ""); }
  // The texts of one column (the first when `column` is empty) of each row `q` reads.
  std::set<std::string> Texts(const Sql& q, const std::string& column) {
    EngineOptions o;
    o.dialect = client_->dialect();
    o.connect = o.dialect == Dialect::kPostgres ? DSN(settings_.postgres)
                : o.dialect == Dialect::kMySQL  ? DSN(settings_.mysql)
                                                : SqliteFile();
    o.log_level = 1;
    std::set<std::string> out;
    for (const auto& row : Engine::Open(o)->Pooled().Query(q)) {
      const auto at = column.empty() ? row.values.begin() : row.values.find(column);
      if (at != row.values.end() && std::holds_alternative<std::string>(at->second)) {
        out.insert(std::get<std::string>(at->second));
      }
    }
    return out;
  }
  // The connection text of the test project's own file.
  std::string SqliteFile() {
    settings::Sqlite3 file;
    file.path = SqliteProjectFile(settings_.sqlite3.path, project_);
    return DSN(file);
  }
  std::set<std::string> Columns(const std::string& table) {
    return Names(RulesOf(client_->dialect()).ColumnNamesSql(project_, table));
  }
  bool HasIndex(const std::string& table, const std::string& index) {
    return Names(RulesOf(client_->dialect()).IndexNamesSql(project_, table)).count(index) > 0;
  }
  bool HasTable(const std::string& table) {
    return Names(RulesOf(client_->dialect()).TableNamesSql(project_)).count(table) > 0;
  }
};

TEST_P(TableCreation, MissingTablesAreMadeWholeAndExistingOnesAsTheCallSays) {
  client_->CreateDB(project_);
  const std::set<std::string> whole{"id", "value", "kind"};
  const std::set<std::string> narrow{"id", "value"};
  struct Case {
    const char* table;
    bool exists_narrow;
    std::function<void(const std::string&, const entity::TableDesc&)> call;
    std::set<std::string> columns;
  } cases[] = {
      {"t_create_missing", false, [&](auto& t, auto& d) { client_->CreateTable(c_, project_, t, d); }, whole},
      {"t_create_existing", true, [&](auto& t, auto& d) { client_->CreateTable(c_, project_, t, d); }, narrow},
      {"t_update_missing", false, [&](auto& t, auto& d) { client_->UpdateTable(c_, project_, t, d); }, whole},
      {"t_update_existing", true, [&](auto& t, auto& d) { client_->UpdateTable(c_, project_, t, d); }, whole},
      {"t_list_missing", false,
       [&](auto& t, auto& d) {
         // A table the list names twice is made once.
         const TableSpec list[] = {{t, &d}, {t, &d}};
         client_->CreateTables(c_, project_, list);
       },
       whole},
      {"t_list_existing", true,
       [&](auto& t, auto& d) {
         const TableSpec list[] = {{t, &d}};
         client_->CreateTables(c_, project_, list);
       },
       narrow},
  };
  for (const auto& c : cases) {
    if (c.exists_narrow) client_->CreateTable(c_, project_, c.table, Gauge(c.table, /*narrow=*/true));
    const entity::TableDesc desc = Gauge(c.table);
    c.call(c.table, desc);
    EXPECT_EQ(Columns(c.table), c.columns) << c.table;
    EXPECT_EQ(HasIndex(c.table, "ix_" + std::string(c.table) + "_kind"), c.columns == whole) << c.table;
    c.call(c.table, desc);  // again: nothing to do
    EXPECT_EQ(Columns(c.table), c.columns) << c.table << " (again)";

    const entity::TableDesc stored = Gauge(c.table, /*narrow=*/c.columns != whole);
    Record row{entity::Row{}, &stored};
    row.row.Set("id", std::string("g1"));
    row.row.Set("value", 1.5);
    std::vector<Record> rows{row};
    client_->Create(c_, project_, c.table, &rows);
    EXPECT_EQ(client_->Count(c_, project_, c.table, QueryOption{}), 1) << c.table;
  }
}

// A widening reaches only a table that is there: a missing table, or one of a project
// without its database, is not made by it.
TEST_P(TableCreation, WideningGrowsAnExistingTableAndMakesNone) {
  client_->CreateDB(project_);
  client_->CreateTable(c_, project_, "t_widen", Gauge("t_widen", /*narrow=*/true));
  client_->WidenExistingTable(project_, "t_widen", Gauge("t_widen"));
  EXPECT_EQ(Columns("t_widen"), (std::set<std::string>{"id", "value", "kind"}));
  EXPECT_TRUE(HasIndex("t_widen", "ix_t_widen_kind"));
  client_->WidenExistingTable(project_, "t_missing", Gauge("t_missing"));
  EXPECT_FALSE(HasTable("t_missing"));
  client_->WidenExistingTable(project_ + "_b", "t_missing", Gauge("t_missing"));
  EXPECT_TRUE(client_->TableNames(project_ + "_b").empty());
}

TEST_P(TableCreation, AFailingTableStopsTheListAndKeepsTheTablesBeforeIt) {
  client_->CreateDB(project_);
  const entity::TableDesc first = Gauge("t_first");
  entity::TableDesc broken = Gauge("t_broken");
  broken.columns.push_back(broken.columns[1]);  // "value" twice: every engine refuses it
  const entity::TableDesc after = Gauge("t_after");
  const TableSpec list[] = {{"t_first", &first}, {"t_broken", &broken}, {"t_after", &after}};
  try {
    client_->CreateTables(c_, project_, list);
    ADD_FAILURE() << "a table with a column twice was created";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 400);
    EXPECT_EQ(e.code(), 100030001);
  }
  EXPECT_TRUE(HasTable("t_first"));
  EXPECT_TRUE(HasIndex("t_first", "ix_t_first_kind"));
  EXPECT_FALSE(HasTable("t_broken"));
  EXPECT_FALSE(HasTable("t_after"));
}

TEST_P(TableCreation, AListMakesAMissingProject) {
  const entity::TableDesc a = Gauge("t_a");
  const entity::TableDesc b = Gauge("t_b");
  const TableSpec list[] = {{"t_a", &a}, {"t_b", &b}};
  client_->CreateTables(c_, project_, list);
  if (client_->dialect() != Dialect::kSQLite) { EXPECT_TRUE(ProjectExists(project_)); }
  EXPECT_TRUE(HasTable("t_a"));
  EXPECT_TRUE(HasTable("t_b"));
  EXPECT_EQ(Columns("t_b"), (std::set<std::string>{"id", "value", "kind"}));
}

// A unique index holds on a new table and names itself in the refusal; added to a table of
// before that already holds duplicates, it is left out and the rows stay, until they differ.
TEST_P(TableCreation, UniqueIndexesRefuseDuplicatesAndWaitForDuplicateRowsOfBefore) {
  entity::TableDesc unique = Gauge("t_u");
  unique.indexes.push_back({.name = "uq_t_u_kind", .unique = true, .columns = {{.name = "kind"}, {.name = "value"}}});
  const auto row = [&](const char* id, const char* kind) {
    std::vector<Record> r{{entity::Row{}, &unique}};
    r[0].row.Set("id", std::string(id));
    r[0].row.Set("kind", std::string(kind));
    r[0].row.Set("value", 1.0);
    return r;
  };
  const auto insert = [&](const char* id, const char* kind) -> std::exception_ptr {
    auto r = row(id, kind);
    try {
      client_->Create(c_, project_, "t_u", &r);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  };
  client_->CreateTable(c_, project_, "t_u", unique);
  ASSERT_EQ(insert("a", "pump"), nullptr);
  const std::exception_ptr twice = insert("b", "pump");
  ASSERT_NE(twice, nullptr);
  EXPECT_TRUE(IsDuplicateKey(twice));
  EXPECT_TRUE(IsDuplicateOn(twice, unique, "uq_t_u_kind"));
  EXPECT_FALSE(IsDuplicateOn(twice, unique, "ix_t_u_kind"));
  const std::exception_ptr same_id = insert("a", "valve");
  EXPECT_TRUE(IsDuplicateKey(same_id));
  EXPECT_FALSE(IsDuplicateOn(same_id, unique, "uq_t_u_kind"));
  EXPECT_FALSE(IsDuplicateKey(std::make_exception_ptr(std::runtime_error("UNIQUE"))));

  // The same table made before the index, with two rows it would refuse.
  client_->DropTable(project_, "t_u");
  client_->CreateTable(c_, project_, "t_u", Gauge("t_u"));
  ASSERT_EQ(insert("a", "pump"), nullptr);
  ASSERT_EQ(insert("b", "pump"), nullptr);
  client_->UpdateTable(c_, project_, "t_u", unique);
  EXPECT_FALSE(HasIndex("t_u", "uq_t_u_kind"));
  EXPECT_EQ(client_->FindCount(c_, project_, "t_u", {}), 2);
  client_->DeleteByID(c_, project_, "t_u", std::string("b"));
  client_->UpdateTable(c_, project_, "t_u", unique);
  EXPECT_TRUE(HasIndex("t_u", "uq_t_u_kind"));
}

// Tables of before kept a unique index on the key column beside the key (named as a
// field's own index is named): the migration drops it and keeps the key's own refusal. A
// plain index on a text column of before (a long text on MySQL) is made on every engine.
TEST_P(TableCreation, TheKeysUniqueTwinOfBeforeIsDroppedAndPlainIndexesComeToTextsOfBefore) {
  entity::TableDesc before = Gauge("t_k", /*narrow=*/true);
  before.indexes = {{.name = "idx_t_k_id", .unique = true, .columns = {{.name = "id"}}}};
  client_->CreateTable(c_, project_, "t_k", before);
  ASSERT_TRUE(HasIndex("t_k", "idx_t_k_id"));
  entity::TableDesc now = Gauge("t_k", /*narrow=*/true);
  now.columns.push_back({.name = "note", .type = ColumnType::kText});  // size 0: a long text on MySQL
  client_->UpdateTable(c_, project_, "t_k", now);
  EXPECT_FALSE(HasIndex("t_k", "idx_t_k_id"));
  std::vector<Record> r{{entity::Row{}, &now}};
  r[0].row.Set("id", std::string("a"));
  r[0].row.Set("value", 1.0);
  client_->Create(c_, project_, "t_k", &r);
  std::vector<Record> again = r;
  EXPECT_THROW(client_->Create(c_, project_, "t_k", &again), std::exception);

  now.indexes = {{.name = "ix_t_k_note", .columns = {{.name = "note"}}}};
  client_->UpdateTable(c_, project_, "t_k", now);
  EXPECT_TRUE(HasIndex("t_k", "ix_t_k_note"));
}

// An index that leaves out the rows whose column holds no value (a log's relation columns,
// empty or null in nearly every entry): on SQLite it holds the rows with a value only, and
// the client's lookup by value, as it translates a filter, finds its rows through the
// index on SQLite's plan; the other engines keep a whole one. Every filter answers as on a
// whole index, the empty text among them.
TEST_P(TableCreation, AnIndexSkippingEmptyValuesHoldsTheRowsWithAValueOnly) {
  entity::TableDesc sparse = Gauge("t_sparse");
  sparse.indexes.front().skips_empty = true;
  client_->CreateTable(c_, project_, "t_sparse", sparse);
  for (const auto& [id, kind] : std::vector<std::pair<std::string, entity::Value>>{{"a", std::string("pump")},
                                                                                  {"b", {}},
                                                                                  {"c", std::string()},
                                                                                  {"d", std::string("pump")},
                                                                                  {"e", std::string("valve")},
                                                                                  {"f", std::string()}}) {
    std::vector<Record> r{{entity::Row{}, &sparse}};
    r[0].row.Set("id", id);
    r[0].row.Set("kind", kind);
    client_->Create(c_, project_, "t_sparse", &r);
  }
  const std::pair<const char*, int64_t> counts[] = {
      {R"({"kind":"pump"})", 2},
      {R"({"kind":["pump","valve"]})", 3},
      {R"({"kind":{"$in":["pump",""]}})", 4},
      {R"({"kind":""})", 2},
      {R"({"kind":null})", 1},
      {R"({"kind":{"$ne":"pump"}})", 3},
      {R"({"$or":[{"kind":"valve"},{"id":"b"}]})", 2},
      {"{}", 6},
  };
  for (const auto& [filter, n] : counts) {
    QueryOption q;
    q.filter = json::Parse(filter).as_object();
    EXPECT_EQ(client_->Count(c_, project_, "t_sparse", q, &sparse), n) << filter;
    Holder h;
    h.type = &sparse;
    client_->FindFilter(c_, project_, "t_sparse", q, &h);
    EXPECT_EQ(static_cast<int64_t>(h.rows.size()), n) << filter;
  }
  ASSERT_TRUE(HasIndex("t_sparse", "ix_t_sparse_kind"));

  switch (client_->dialect()) {
    case Dialect::kSQLite: {
      const auto definition = Texts(Sql{"SELECT sql FROM sqlite_master WHERE name = 'ix_t_sparse_kind'", {}}, "sql");
      ASSERT_EQ(definition.size(), 1u);
      EXPECT_NE(definition.begin()->find(R"(WHERE "kind" <> '')"), std::string::npos) << *definition.begin();
      EXPECT_EQ(Texts(Sql{"SELECT id FROM t_sparse INDEXED BY ix_t_sparse_kind WHERE kind <> ''", {}}, "id"),
                (std::set<std::string>{"a", "d", "e"}));
      for (const char* filter : {R"({"kind":"pump"})", R"({"kind":["pump","valve"]})"}) {
        QueryOption q;
        q.filter = json::Parse(filter).as_object();
        ReadOptions opts;
        opts.record_type = &sparse;
        Sql read = RenderSelect(Dialect::kSQLite, BuildRead(Dialect::kSQLite, "\"t_sparse\"", q, opts));
        read.text = "EXPLAIN QUERY PLAN " + read.text;
        const auto plan = Texts(read, "detail");
        ASSERT_EQ(plan.size(), 1u) << filter;
        EXPECT_NE(plan.begin()->find("USING INDEX ix_t_sparse_kind"), std::string::npos) << filter << ": " << *plan.begin();
      }
      break;
    }
    case Dialect::kPostgres:
    case Dialect::kMySQL:
      break;  // the whole index, as found above
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(TableCreation);

}  // namespace
}  // namespace db::testing
