// The SQLite write-ahead log under sustained writes: held open by a reader it grows, and
// once nobody holds it the keeper truncates it to nothing without another write.
#include "lib/db/wal_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/db/engine.h"

namespace db {
namespace {

namespace fs = std::filesystem;

std::uintmax_t FileSize(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

// Polls until the log's file is empty; the limit only bounds a broken keeper.
bool WaitEmpty(const fs::path& wal, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (FileSize(wal) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class WalKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wal_keeper_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    engine_.reset();
    fs::remove_all(dir_);
  }
  std::shared_ptr<Engine> Open(std::chrono::milliseconds every) {
    EngineOptions o;
    o.dialect = Dialect::kSQLite;
    o.connect = "db=" + (dir_ / "core.db").string() + " timeout=10";
    o.max_open = 4;
    o.max_idle = 4;
    o.wal_checkpoint_every = every;
    engine_ = Engine::Open(o);
    return engine_;
  }
  // Rows of 32 KiB, one transaction each, as a busy service writes them.
  void Write(Engine& e, int rows) {
    for (int i = 0; i < rows; ++i) e.Pooled().Exec(Sql{"INSERT INTO t(v) VALUES (randomblob(32768))", {}});
  }
  fs::path wal() const { return dir_ / "core.db-wal"; }

  fs::path dir_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(WalKeeperTest, TheLogShrinksBackOnceNoReaderHoldsIt) {
  auto engine = Open(std::chrono::milliseconds(50));
  engine->Pooled().Exec(Sql{"CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)", {}});
  {
    // A reader's snapshot keeps every frame after it in the log, checkpoints or not.
    auto reader = engine->Hold();
    reader->Exec(Sql{"BEGIN", {}});
    EXPECT_EQ(reader->QueryInt(Sql{"SELECT count(*) FROM t", {}}), 0);
    Write(*engine, 400);
    EXPECT_GT(FileSize(wal()), 8u << 20);  // past the 1000 pages of an automatic checkpoint
    reader->Exec(Sql{"COMMIT", {}});
  }
  EXPECT_TRUE(WaitEmpty(wal(), std::chrono::seconds(60))) << FileSize(wal()) << " bytes left in the log";
  EXPECT_EQ(engine->Pooled().QueryInt(Sql{"SELECT count(*) FROM t", {}}), 400);

  // Writes after the truncation start the log again, and it shrinks back again.
  Write(*engine, 40);
  EXPECT_TRUE(WaitEmpty(wal(), std::chrono::seconds(60))) << FileSize(wal()) << " bytes left in the log";
}

TEST_F(WalKeeperTest, AHeldLogIsLeftForTheNextTurnAndConnectionsKeepTheirWait) {
  auto engine = Open(std::chrono::milliseconds(0));  // no thread: each checkpoint by hand
  engine->Pooled().Exec(Sql{"CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)", {}});
  WalKeeper keeper(*engine, std::chrono::hours(1));
  auto reader = engine->Hold();
  reader->Exec(Sql{"BEGIN", {}});
  reader->QueryInt(Sql{"SELECT count(*) FROM t", {}});
  Write(*engine, 50);
  EXPECT_FALSE(keeper.CheckpointNow());  // answered at once, not after the lock wait
  EXPECT_GT(FileSize(wal()), 0u);
  reader->Exec(Sql{"COMMIT", {}});
  EXPECT_TRUE(keeper.CheckpointNow());
  EXPECT_EQ(FileSize(wal()), 0u);
  // The pooled connections wait for locks as before, and cap a reset log's file.
  auto held = engine->Hold();
  EXPECT_EQ(held->QueryInt(Sql{"PRAGMA busy_timeout", {}}), 10000);
  EXPECT_EQ(held->QueryInt(Sql{"PRAGMA journal_size_limit", {}}), 64 << 20);
  // Every commit synced before it is answered; each connection's pages bounded.
  EXPECT_EQ(held->QueryInt(Sql{"PRAGMA synchronous", {}}), 2);
  EXPECT_EQ(held->QueryInt(Sql{"PRAGMA cache_size", {}}), -2048);
  keeper.Stop();
}

// The engine, counting the releases of its idle memory.
class CountedRelease final : public Engine {
 public:
  explicit CountedRelease(std::shared_ptr<Engine> e) : e_(std::move(e)) {}
  Dialect dialect() const override { return e_->dialect(); }
  Executor& Pooled() override { return e_->Pooled(); }
  std::unique_ptr<Executor> Hold() override { return e_->Hold(); }
  std::unique_ptr<Transaction> Begin() override { return e_->Begin(); }
  std::unique_ptr<Transaction> BeginSnapshot() override { return e_->BeginSnapshot(); }
  void Close() override { e_->Close(); }
  StatementStats statement_stats() const override { return e_->statement_stats(); }
  void ReleaseIdleMemory() override {
    ++releases;
    e_->ReleaseIdleMemory();
  }
  int releases = 0;

 private:
  std::shared_ptr<Engine> e_;
};

// Memory is released once per quiet spell: at the first turn that finds nothing ran since
// the one before, after statements ran; never while statements run, never twice.
TEST_F(WalKeeperTest, AQuietTurnAfterABusySpellReleasesTheIdleConnectionsMemoryOnce) {
  auto engine = Open(std::chrono::milliseconds(0));
  engine->Pooled().Exec(Sql{"CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)", {}});
  CountedRelease counted(engine);
  WalKeeper keeper(counted, std::chrono::hours(1));  // its turns by hand
  struct Step {
    int writes_before;  // statements run before the turn
    int releases;       // releases counted after it
  };
  const Step steps[] = {{0, 0}, {5, 0}, {3, 0}, {0, 1}, {0, 1}, {0, 1}, {2, 1}, {0, 2}};
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    Write(*engine, step.writes_before);
    keeper.Turn();
    EXPECT_EQ(counted.releases, step.releases);
  }
  keeper.Stop();
}

}  // namespace
}  // namespace db
