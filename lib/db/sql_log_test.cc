// The SQL log follows LogLevel (1 silent, 2 errors, 3 or 0 errors and slow statements,
// 4 every statement) and Debug, which logs every statement at any level.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/testing/servers.h"

namespace db {
namespace {

TEST(SqlLog, LevelsAndDebug) {
  struct Case {
    int64_t level;
    bool debug;
    bool logs_statement, logs_failure;
  } cases[] = {
      {1, false, false, false}, {2, false, false, true}, {0, false, false, true},
      {3, false, false, true},  {4, false, true, true},  {1, true, true, true},
  };
  const logger::Logger before = logger::Default();
  const std::string dir = testing_support::MakeTempDir("db-log-");
  for (const auto& c : cases) {
    auto writer = std::make_shared<logger::MemoryWriter>();
    logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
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
    client->Close();
    bool statement = false, failure = false;
    for (const auto& line : writer->Lines()) {
      statement |= line.find("sqlite_master") != std::string::npos;
      failure |= line.find("no such table: missing_table") != std::string::npos;
    }
    EXPECT_EQ(statement, c.logs_statement) << "level " << c.level << " debug " << c.debug;
    EXPECT_EQ(failure, c.logs_failure) << "level " << c.level << " debug " << c.debug;
  }
  logger::SetDefault(before);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace db
