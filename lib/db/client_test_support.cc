/*
 * Builds the settings for a test's engine, opens clients through the same NewClient the program
 * uses, and clears up what the test leaves. SetUp fills settings_, opens client_ and then picks
 * project_; the other helpers read those three, so they work only after it. TearDown runs the
 * other way: project databases first, then the client, then the temporary folder.
 */
#include "lib/db/client_test_support.h"

#include <filesystem>
#include <random>

#include "lib/db/engine.h"
#include "lib/db/factory.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/db/settings.h"
#include "lib/db/sql.h"
#include "lib/db/sqlite_files.h"
#include "lib/testing/servers.h"

namespace db::testing {

entity::TableDesc TextTable(std::string name, const std::vector<std::string>& columns) {
  entity::TableDesc d;
  d.name = std::move(name);
  for (size_t i = 0; i < columns.size(); ++i) {
    entity::Column col;
    col.name = columns[i];
    col.type = entity::ColumnType::kText;
    // The key column gets a bounded size because MySQL and MariaDB cannot index a text column of
    // unbounded length. An empty column list gives a table without a key.
    if (i == 0) {
      col.primary_key = true;
      col.size = 64;
    }
    d.columns.push_back(std::move(col));
  }
  return d;
}

std::shared_ptr<Client> OpenSqliteFile(const std::string& path, int64_t log_level) {
  settings::Gorm s;
  s.db_type = "sqlite3";
  s.sqlite3.path = path;
  s.log_level = log_level;
  return NewClient(s);
}

// GoogleTest puts this into the test's name, so it must be unique and hold no spaces or
// punctuation.
std::string EngineName(const ::testing::TestParamInfo<EngineKind>& info) {
  switch (info.param) {
    case EngineKind::kSQLite: return "SQLite";
    case EngineKind::kPostgres: return "PostgreSQL";
    case EngineKind::kMySQL: return "MariaDB";
  }
  return "";
}

// settings_ refers into the record owned_settings_ holds, which works because the header declares
// the owner first and members are initialized in that order.
EngineTest::EngineTest() : owned_settings_(std::make_unique<settings::Gorm>()), settings_(*owned_settings_) {}

// Defined here because the header only forward-declares settings::Gorm, and the unique_ptr needs
// the complete type to delete it.
EngineTest::~EngineTest() = default;

void EngineTest::SetUp() {
  settings_.max_open_conns = 8;
  settings_.max_idle_conns = 4;
  settings_.log_level = 1;
  switch (GetParam()) {
    case EngineKind::kSQLite:
      dir_ = testing_support::MakeTempDir("db-test-");
      settings_.db_type = "sqlite3";
      settings_.sqlite3.path = dir_ + "/core.db";
      break;
    case EngineKind::kPostgres: {
      std::string addr;
      REQUIRE_SERVER(addr, "CORE_TEST_POSTGRES");
      settings_.db_type = "postgres";
      settings_.postgres = PostgresSettings(addr);
      break;
    }
    case EngineKind::kMySQL: {
      std::string addr;
      REQUIRE_SERVER(addr, "CORE_TEST_MYSQL");
      settings_.db_type = "mysql";
      settings_.mysql = MySQLSettings(addr);
      settings_.mysql.parameters = "charset=utf8mb4&parseTime=True&loc=Local";
      break;
    }
  }
  client_ = NewClient(settings_);
  std::random_device rd;
  // A random name from "p0" to "p999999999" keeps tests that share a server apart; the letter in
  // front keeps it from starting with a digit.
  project_ = "p" + std::to_string(rd() % 1000000000);
}

void EngineTest::TearDown() {
  // GoogleTest calls TearDown even when SetUp failed or skipped, so client_ may still be null
  // while dir_ is already set.
  if (client_) {
    try {
      client_->DropDB(project_);
      client_->DropDB(project_ + "_b");
    } catch (const std::exception&) {
    }
    // Closed before the folder goes, so that no SQLite file is removed while the client has it
    // open.
    client_->Close();
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

bool EngineTest::ProjectExists(const std::string& project) {
  Dialect d = client_->dialect();
  if (d == Dialect::kSQLite) return false;
  // In PostgreSQL this view lists schemas and in MySQL databases, so one query serves both. It
  // runs on an engine opened for this call, past client_.
  Sql q{"SELECT count(*) FROM information_schema.schemata WHERE schema_name = ?", {project}};
  EngineOptions o;
  o.dialect = d;
  o.connect = d == Dialect::kPostgres ? DSN(settings_.postgres) : DSN(settings_.mysql);
  o.log_level = 1;
  return db::Engine::Open(o)->Pooled().QueryInt(q) > 0;
}

std::shared_ptr<Client> EngineTest::OpenClient(int64_t log_level) const {
  // A copy, so that another level does not change settings_. A level of 0 is passed on, and
  // NewClient then reads it as 3.
  settings::Gorm s = settings_;
  if (log_level >= 0) s.log_level = log_level;
  return NewClient(s);
}

EngineOptions EngineTest::ProjectEngineOptions() const {
  EngineOptions o;
  o.dialect = client_->dialect();
  o.log_level = 1;
  switch (o.dialect) {
    case Dialect::kSQLite: {
      settings::Sqlite3 file;
      // An SQLite project lives in its own file, found from the main file's path. The server cases
      // use the same connection text as client_, and nothing in it selects project_.
      file.path = SqliteProjectFile(settings_.sqlite3.path, project_);
      o.connect = DSN(file);
      break;
    }
    case Dialect::kPostgres: o.connect = DSN(settings_.postgres); break;
    case Dialect::kMySQL: o.connect = DSN(settings_.mysql); break;
  }
  return o;
}

}  // namespace db::testing
