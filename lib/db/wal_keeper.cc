#include "lib/db/wal_keeper.h"

#include <exception>

#include "lib/db/engine.h"
#include "lib/db/values.h"
#include "lib/log/logger.h"

namespace db {

namespace {

// The connections' own wait for a lock, put back after the checkpoint.
constexpr const char* kNoWait = "PRAGMA busy_timeout = 0";
constexpr const char* kUsualWait = "PRAGMA busy_timeout = 10000";

}  // namespace

WalKeeper::WalKeeper(Engine& engine, std::chrono::milliseconds every)
    : engine_(engine), every_(every), thread_([this] { Loop(); }) {}

WalKeeper::~WalKeeper() { Stop(); }

void WalKeeper::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool WalKeeper::CheckpointNow() {
  auto held = engine_.Hold();
  // Without a wait, a reader or writer that holds the log makes the checkpoint copy what it
  // can and answer busy, instead of stalling the connection behind it.
  held->Exec(Sql{kNoWait, {}});
  bool done = false;
  std::exception_ptr failed;
  try {
    // One row: busy (1 when a reader or writer kept it from finishing), frames in the
    // log, frames copied back.
    const auto rows = held->Query(Sql{"PRAGMA wal_checkpoint(TRUNCATE)", {}}, nullptr);
    done = !rows.empty() && !rows.front().values.empty() && values::AsInt(rows.front().values.begin()->second) == 0;
  } catch (...) {
    failed = std::current_exception();
  }
  held->Exec(Sql{kUsualWait, {}});
  if (failed) std::rethrow_exception(failed);
  return done;
}

int64_t WalKeeper::Statements() const {
  const StatementStats s = engine_.statement_stats();
  return s.prepared + s.reused;
}

void WalKeeper::Turn() {
  // The turn's own statements run between the two counts: they do not make it busy.
  const int64_t before = Statements();
  if (before != statements_after_last_turn_) {
    released_ = false;
  } else if (!released_) {
    released_ = true;
    engine_.ReleaseIdleMemory();
  }
  try {
    CheckpointNow();
  } catch (const std::exception& e) {
    // A closed engine, or another connection's checkpoint at the same moment: the next turn.
    logger::Debugf("sqlite checkpoint skipped: %s", e.what());
  }
  statements_after_last_turn_ = Statements();
}

void WalKeeper::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!wake_.wait_for(lock, every_, [this] { return stop_; })) {
    lock.unlock();
    Turn();
    lock.lock();
  }
}

}  // namespace db
