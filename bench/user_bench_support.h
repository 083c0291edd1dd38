// What the user benchmarks share: a SQLite client on one file, the Redis of
// CORE_TEST_REDIS, and the user logic's neighbours over them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "core/setting/reads.h"
#include "core/user/logic_impl.h"
#include "core/user/store.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/server_settings_test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"

namespace user_bench {

// False, with the run marked skipped, when no Redis is given.
inline bool HaveRedis(benchmark::State& state) {
  if (std::getenv("CORE_TEST_REDIS")) return true;
  state.SkipWithError("CORE_TEST_REDIS is not set");
  return false;
}

inline std::shared_ptr<redisdb::Client> TestRedis() {
  settings::Redis r;
  r.addrs = {std::getenv("CORE_TEST_REDIS")};
  return redisdb::NewClient(r);
}

inline std::shared_ptr<db::Client> SQLiteClient(const std::string& path, int log_level = 1) {
  settings::Gorm s;
  s.db_type = "sqlite3";
  s.sqlite3.path = path;
  s.max_open_conns = 4;
  s.max_idle_conns = 4;
  s.log_level = log_level;
  return db::NewClient(s);
}

inline user::logic::Deps UserDeps(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis,
                                  std::shared_ptr<const auth::Auther> tokens) {
  user::logic::Deps d;
  d.store = std::make_shared<user::store::User>(db, user::store::NewDeptTables(db));
  d.tokens = std::move(tokens);
  d.redis = std::move(redis);
  d.log = oplog::logic::NewWriter(db, oplog::logic::NewLog(db), nullptr);
  d.project_settings = setting::store::NewSettingRows(db);
  return d;
}

// PostgreSQL of CORE_TEST_POSTGRES ("host=... port=... user=... dbname=...").

// False, with the run marked skipped, when no PostgreSQL is given.
inline bool HavePostgres(benchmark::State& state) {
  if (std::getenv("CORE_TEST_POSTGRES")) return true;
  state.SkipWithError("CORE_TEST_POSTGRES is not set");
  return false;
}

inline std::shared_ptr<db::Client> PostgresClient(int log_level = 1) {
  settings::Gorm s;
  s.db_type = "postgres";
  s.postgres = db::testing::PostgresSettings(std::getenv("CORE_TEST_POSTGRES"));
  s.max_open_conns = 4;
  s.max_idle_conns = 4;
  s.log_level = log_level;
  return db::NewClient(s);
}

}  // namespace user_bench
