// A client on each engine for the tests: SQLite in a temporary file, PostgreSQL and
// MariaDB from the servers that scripts/services.sh starts (CORE_TEST_POSTGRES,
// CORE_TEST_MYSQL), each test in a project database of its own. The opening is defined in
// client_test_support.cc, so a test that only uses the client never sees the settings
// record; one that reads or changes settings_ includes lib/db/settings.h itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/client.h"
#include "lib/db/engine.h"
#include "lib/entity/table.h"

namespace settings {
struct Gorm;
}

namespace db::testing {

// A table of text columns, the first the key (a model's record table, say).
entity::TableDesc TextTable(std::string name, const std::vector<std::string>& columns);

// A client on the SQLite file at `path` (its projects beside it); `log_level` as the
// settings' LogLevel (4 logs every statement).
std::shared_ptr<Client> OpenSqliteFile(const std::string& path, int64_t log_level = 0);

enum class EngineKind { kSQLite, kPostgres, kMySQL };

std::string EngineName(const ::testing::TestParamInfo<EngineKind>& info);

class EngineTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  EngineTest();
  ~EngineTest() override;

  void SetUp() override;
  void TearDown() override;

  // Whether the project's database (or schema) exists; SQLite has none.
  bool ProjectExists(const std::string& project);

  // A raw engine's options on the project's own database (SQLite: the project's file), for
  // tests that read or write past the client.
  EngineOptions ProjectEngineOptions() const;

  // Another client on the test's server, opened as client_ was; `log_level` as the settings'
  // LogLevel (4 logs every statement, for a test that counts them; -1 keeps client_'s).
  std::shared_ptr<Client> OpenClient(int64_t log_level = -1) const;

 private:
  std::unique_ptr<settings::Gorm> owned_settings_;

 protected:
  // The settings client_ was opened with (the server of the test's engine).
  settings::Gorm& settings_;
  std::shared_ptr<Client> client_;
  std::string project_;
  std::string dir_;
  ctx::Context c_;
};

#define DB_INSTANTIATE_ON_EVERY_ENGINE(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(Engines, suite,                                                             \
                           ::testing::Values(::db::testing::EngineKind::kSQLite,                           \
                                             ::db::testing::EngineKind::kPostgres,                         \
                                             ::db::testing::EngineKind::kMySQL),                           \
                           ::db::testing::EngineName)

}  // namespace db::testing
