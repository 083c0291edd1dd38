// Keeps an SQLite database's write-ahead log from growing without bound: a thread that,
// at a fixed interval, checkpoints the log and truncates it to nothing when no reader or
// writer holds it, and leaves it for the next turn when one does (it never waits for them).
// Under sustained writes SQLite's own checkpoints copy the log back but keep its file at
// its largest size; the connections' journal size limit caps what a reset file keeps.
// A turn that finds the database quiet since the turn before (no statement ran) after a
// busy spell releases what the idle connections cache (Engine::ReleaseIdleMemory).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace db {

class Engine;

class WalKeeper {
 public:
  // Starts the thread; the engine outlives the keeper (it stops the keeper before it closes).
  WalKeeper(Engine& engine, std::chrono::milliseconds every);
  ~WalKeeper();  // Stop
  WalKeeper(const WalKeeper&) = delete;
  WalKeeper& operator=(const WalKeeper&) = delete;

  // Ends the thread after the checkpoint it may be running.
  void Stop();

  // One checkpoint now; true when the log was copied back whole and truncated.
  bool CheckpointNow();
  // One turn: the memory released when the database went quiet, then the checkpoint.
  void Turn();

 private:
  void Loop();
  // The statements run on the engine so far.
  int64_t Statements() const;

  Engine& engine_;
  std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  int64_t statements_after_last_turn_ = -1;
  bool released_ = true;  // nothing ran since the memory was last released
  std::thread thread_;
};

}  // namespace db
