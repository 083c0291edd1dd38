// The SQL statements a piece of work runs on SQLite, for benchmarks that report statements
// per page: a second client over the same file logs every statement (log level 4), and
// the lines written to memory while the work runs are counted.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"

namespace bench_sql {

inline std::shared_ptr<db::Client> Client(const std::string& path, int log_level = 1) {
  settings::Gorm s;
  s.db_type = "sqlite3";
  s.sqlite3.path = path;
  s.max_open_conns = 2;
  s.max_idle_conns = 2;
  s.log_level = log_level;
  return db::NewClient(s);
}

// A client of the PostgreSQL server of CORE_TEST_POSTGRES.
inline std::shared_ptr<db::Client> PostgresClient(int log_level = 1) {
  settings::Gorm s;
  s.db_type = "postgres";
  s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
  s.max_open_conns = 2;
  s.max_idle_conns = 2;
  s.log_level = log_level;
  return db::NewClient(s);
}

// The statements `run` sends through a client made by Client(path, 4); `run` should have
// run once before, so that one-time work (table checks) is not counted.
inline std::vector<std::string> Statements(const std::function<void()>& run) {
  const logger::Logger before = logger::Default();
  auto writer = std::make_shared<logger::MemoryWriter>();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
  run();
  logger::SetDefault(before);
  std::vector<std::string> out;
  for (const auto& line : writer->Lines()) {
    if (line.find("ms] ") != std::string::npos) out.push_back(line);
  }
  return out;
}

}  // namespace bench_sql
