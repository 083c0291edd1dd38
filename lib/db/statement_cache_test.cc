// Statements prepared once per connection: a repeated read reuses its statement, the
// cache keeps its bound, and no cached statement reads a table by an old layout after a
// column is added (through this engine on another connection, or by another process).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "lib/db/client_test_support.h"
#include "lib/db/engine.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/sql.h"
#include "lib/db/sql_error.h"
#include "lib/testing/servers.h"

namespace db::testing {
namespace {

// An engine of its own over the test database, with one table t(a) holding one row.
class StatementCacheTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    options_.log_level = 1;
    options_.max_open = 4;
    options_.max_idle = 4;
    switch (GetParam()) {
      case EngineKind::kSQLite:
        dir_ = testing_support::MakeTempDir("stmt-cache-");
        options_.dialect = Dialect::kSQLite;
        options_.connect = DSN(settings::Sqlite3{.path = dir_ + "/core.db"});
        break;
      case EngineKind::kPostgres: {
        std::string addr;
        REQUIRE_SERVER(addr, "CORE_TEST_POSTGRES");
        options_.dialect = Dialect::kPostgres;
        options_.connect = DSN(PostgresSettings(addr));
        break;
      }
      case EngineKind::kMySQL: {
        std::string addr;
        REQUIRE_SERVER(addr, "CORE_TEST_MYSQL");
        options_.dialect = Dialect::kMySQL;
        options_.connect = DSN(MySQLSettings(addr));
        break;
      }
    }
    std::random_device rd;
    table_ = "stmt_" + std::to_string(rd() % 1000000000);
    Open();
    engine_->Pooled().Exec(Sql{"CREATE TABLE " + table_ + " (a INTEGER)", {}});
    engine_->Pooled().Exec(Sql{"INSERT INTO " + table_ + " (a) VALUES (?)", {int64_t{1}}});
  }

  void TearDown() override {
    if (engine_) {
      try {
        engine_->Pooled().Exec(Sql{"DROP TABLE " + table_, {}});
      } catch (const std::exception&) {
      }
      engine_->Close();
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void Open() {
    if (engine_) engine_->Close();
    engine_ = Engine::Open(options_);
  }

  Sql SelectAll() const { return Sql{"SELECT * FROM " + table_ + " WHERE a = ?", {int64_t{1}}}; }

  EngineOptions options_;
  std::shared_ptr<Engine> engine_;
  std::string table_, dir_;
};

// Every engine keeps its statements. SQLite prepares a statement at its first run; a
// server engine sends a statement's first run once with its values and prepares it when
// it repeats (preparing costs a round trip of its own).
class KeptStatements : public StatementCacheTest {
 protected:
  bool PreparesAtFirstRun() const { return GetParam() == EngineKind::kSQLite; }
};

TEST_P(KeptStatements, RepeatedReadIsPreparedOnce) {
  auto conn = engine_->Hold();
  const StatementStats before = engine_->statement_stats();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(conn->Query(SelectAll()).size(), 1u);
  const StatementStats after = engine_->statement_stats();
  EXPECT_EQ(after.prepared - before.prepared, 1);
  EXPECT_EQ(after.reused - before.reused, PreparesAtFirstRun() ? 4 : 3);
}

TEST_P(KeptStatements, BoundDropsTheLeastRecentlyUsed) {
  options_.statement_cache = 2;
  Open();
  auto conn = engine_->Hold();
  // Each step runs its statement twice, so that every engine holds it afterwards.
  auto read = [&](int64_t v) {
    for (int i = 0; i < 2; ++i) conn->Query(Sql{"SELECT a + " + std::to_string(v) + " AS b FROM " + table_, {}});
  };
  const StatementStats before = engine_->statement_stats();
  read(1);
  read(2);
  read(1);  // kept: 1 is now the most recent
  read(3);  // drops 2
  read(1);
  read(2);  // prepared again, drops 3
  const StatementStats after = engine_->statement_stats();
  EXPECT_EQ(after.prepared - before.prepared, 4);
  EXPECT_EQ(after.reused - before.reused, PreparesAtFirstRun() ? 8 : 4);
  EXPECT_EQ(after.cached, 2);
  if (GetParam() == EngineKind::kPostgres) {
    // The dropped statements are freed on the server too.
    EXPECT_EQ(conn->QueryInt(Sql{"SELECT count(*) FROM pg_prepared_statements", {}}), 2);
  }
}

// A long list of values (a batch's ids) repeated past the runs after which a server may
// plan a prepared statement once for all values: every run still answers for its own
// values, interleaved with a short statement that stays prepared.
TEST_P(KeptStatements, LongListRepeatedAnswersForItsValues) {
  auto conn = engine_->Hold();
  for (int64_t a = 2; a <= 10; ++a) conn->Exec(Sql{"INSERT INTO " + table_ + " (a) VALUES (?)", {a}});
  Sql list{"SELECT a FROM " + table_ + " WHERE a IN (", {}};
  for (int i = 0; i < 1000; ++i) list.text += i ? ",?" : "?";
  list.text += ")";
  for (int64_t run = 1; run <= 8; ++run) {
    SCOPED_TRACE(run);
    list.params.assign(1000, entity::Value{int64_t{-1}});
    list.params[static_cast<size_t>(run) * 97] = run;  // one stored value, somewhere else each run
    list.params[999] = run + 2;
    std::vector<int64_t> found;
    for (const auto& row : conn->Query(list)) found.push_back(std::get<int64_t>(row.values.begin()->second));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<int64_t>{run, run + 2}));
    EXPECT_EQ(conn->QueryInt(Sql{"SELECT count(*) FROM " + table_ + " WHERE a <= ?", {run}}), run);
  }
  if (GetParam() == EngineKind::kPostgres) {
    // Every run of the list was planned for its values: the one held now had the last two.
    const auto plans = conn->Query(Sql{
        "SELECT generic_plans, custom_plans FROM pg_prepared_statements WHERE statement LIKE '%IN (%'", {}});
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans.front().Get("generic_plans"), entity::Value{int64_t{0}});
    EXPECT_EQ(plans.front().Get("custom_plans"), entity::Value{int64_t{2}});
  }
}

DB_INSTANTIATE_ON_EVERY_ENGINE(KeptStatements);

class SchemaChanges : public StatementCacheTest {};

TEST_P(SchemaChanges, ReadAfterAColumnIsAddedSeesIt) {
  struct Case {
    const char* name;
    bool same_connection;
  };
  for (const Case& c : {Case{"same connection", true}, Case{"other connection", false}}) {
    SCOPED_TRACE(c.name);
    const std::string column = c.same_connection ? "b" : "c";
    auto reader = engine_->Hold();
    const size_t width = reader->Query(SelectAll()).front().values.size();
    reader->Query(SelectAll());
    const Sql add{"ALTER TABLE " + table_ + " ADD " + column + " INTEGER", {}};
    if (c.same_connection) {
      reader->Exec(add);
    } else {
      engine_->Hold()->Exec(add);
    }
    const auto rows = reader->Query(SelectAll());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().values.size(), width + 1);
    EXPECT_TRUE(rows.front().values.count(column));
  }
}

TEST_P(SchemaChanges, ColumnAddedByAnotherProcess) {
  auto reader = engine_->Hold();
  reader->Query(SelectAll());
  reader->Query(SelectAll());
  {
    auto other = Engine::Open(options_);  // its DDL passes no cache of ours
    other->Pooled().Exec(Sql{"ALTER TABLE " + table_ + " ADD d INTEGER", {}});
    other->Close();
  }
  const auto rows = reader->Query(SelectAll());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows.front().values.count("d"));
}

DB_INSTANTIATE_ON_EVERY_ENGINE(SchemaChanges);

// Eight writers creating, filling and dropping tables on one SQLite file: a statement
// whose table layout changed under it is prepared again, and a writer waits for the
// others instead of failing.
TEST(SqliteConcurrentSchema, EightWritersCreateAndDropTables) {
  const std::string dir = testing_support::MakeTempDir("stmt-schema-");
  EngineOptions o;
  o.dialect = Dialect::kSQLite;
  o.connect = DSN(settings::Sqlite3{.path = dir + "/core.db"});
  o.max_open = 8;
  o.max_idle = 8;
  o.log_level = 1;
  auto engine = Engine::Open(o);
  engine->Pooled().Exec(Sql{"CREATE TABLE shared (a INTEGER)", {}});
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "t" + std::to_string(t);
      for (int i = 0; i < 25; ++i) {
        try {
          {
            auto tx = engine->Begin();
            tx->Exec(Sql{"CREATE TABLE " + own + " (a INTEGER)", {}});
            tx->Exec(Sql{"INSERT INTO " + own + " (a) VALUES (?)", {int64_t{i}}});
            tx->Exec(Sql{"INSERT INTO shared (a) VALUES (?)", {int64_t{i}}});
            tx->Commit();
          }
          engine->Pooled().Query(Sql{"SELECT * FROM shared WHERE a = ?", {int64_t{i}}});
          engine->Pooled().Exec(Sql{"DROP TABLE " + own, {}});
        } catch (const SqlError& e) {
          std::lock_guard<std::mutex> lock(mu);
          if (failures++ == 0) first_failure = e.what();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  engine->Close();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(failures.load(), 0) << first_failure;
}

}  // namespace
}  // namespace db::testing
