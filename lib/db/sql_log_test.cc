// The SQL log follows LogLevel (1 silent, 2 errors, 3 or 0 errors and slow statements,
// 4 every statement) and Debug, which logs every statement at any level. A statement
// refused for a table not made yet is logged at debug level: the data-access retry makes
// it, or the read answers as empty.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/testing/servers.h"

namespace db {
namespace {

TEST(SqlLog, LevelsAndDebug) {
  struct Case {
    int64_t level;
    bool debug;
    bool logs_statement, logs_failure;  // the failure: a duplicate key, at ERROR
  } cases[] = {
      {1, false, false, false}, {2, false, false, true}, {0, false, false, true},
      {3, false, false, true},  {4, false, true, true},  {1, true, true, true},
  };
  const logger::Logger before = logger::Default();
  const std::string dir = testing_support::MakeTempDir("db-log-");
  for (const auto& c : cases) {
    auto writer = std::make_shared<logger::MemoryWriter>();
    logger::SetDefault(logger::NewLogger(writer, logger::Form::kText, {}, 5));
    settings::Gorm s;
    s.db_type = "sqlite3";
    s.sqlite3.path = dir + "/core.db";
    s.log_level = c.level;
    s.debug = c.debug;
    auto client = NewClient(s);
    client->FindCount(ctx::Context(), "default", "sqlite_master", QueryOption{});
    try {
      client->FindCount(ctx::Context(), "default", "missing_table", QueryOption{});
    } catch (const std::exception&) {
    }
    const entity::TableDesc dup = testing::TextTable("dup", {"id"});
    client->CreateTable(ctx::Context(), "default", "dup", dup);
    for (int i = 0; i < 2; ++i) {
      entity::Row row;
      row.Set("id", std::string("same"));
      std::vector<Record> rows{{row, &dup}};
      try {
        client->Create(ctx::Context(), "default", "dup", &rows);
      } catch (const std::exception&) {
      }
    }
    client->Close();
    bool statement = false, failure = false, missing_as_error = false;
    for (const auto& line : writer->Lines()) {
      statement |= line.find("sqlite_master") != std::string::npos;
      failure |= line.find("ERROR") != std::string::npos && line.find("UNIQUE constraint failed") != std::string::npos;
      missing_as_error |= line.find("ERROR") != std::string::npos && line.find("missing_table") != std::string::npos;
    }
    EXPECT_EQ(statement, c.logs_statement) << "level " << c.level << " debug " << c.debug;
    EXPECT_EQ(failure, c.logs_failure) << "level " << c.level << " debug " << c.debug;
    EXPECT_FALSE(missing_as_error) << "level " << c.level << " debug " << c.debug;
  }
  logger::SetDefault(before);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace db
