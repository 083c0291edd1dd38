// Transactions of one SQLite database that share their commits. SQLite takes one writer
// at a time, and with the full sync level every commit waits for its own sync of the log:
// concurrent writers would queue for the lock and each pay a sync. Here a transaction
// joins the shared transaction of the database instead: the writers take turns (first
// come, first served) on its one connection, each inside a savepoint of its own, and the
// writer whose turn ends with nobody waiting (or the group full) commits for all.
//
// - A writer that arrives while a commit is in progress waits for it and joins the next.
// - A writer reads its own rows and those of the writers before it in the same shared
//   transaction, which commit or fail with its own.
// - A write that fails (or is dropped without Commit) is rolled back to its savepoint
//   alone; the writers before it and after it go on. Should the database have ended the
//   whole transaction (a full disk, an I/O error), every write of it fails.
// - Commit returns only once the shared commit is durable, and throws when it failed, in
//   every writer of it.
// - A thread that begins a second transaction of the database while its first is open is
//   refused at once as a busy database (it would wait for itself).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/db/engine.h"

namespace db {

class SharedCommits {
 public:
  // `begin` opens a transaction of the database on a connection of its own.
  using Begin = std::function<std::unique_ptr<Transaction>()>;
  // At most this many writes share one commit; later writers wait for the next.
  static constexpr std::size_t kDefaultMaxShared = 64;

  explicit SharedCommits(Begin begin, std::size_t max_shared = kDefaultMaxShared);
  SharedCommits(const SharedCommits&) = delete;
  SharedCommits& operator=(const SharedCommits&) = delete;

  // Waits for this writer's turn and opens its savepoint; throws what the begin threw.
  std::unique_ptr<Transaction> Join();

  // Figures for tests: shared commits run so far, and the writes they held.
  struct Counts {
    uint64_t commits = 0;
    uint64_t writes = 0;
  };
  Counts counts() const;
  // The writers waiting for their turn.
  std::size_t waiting() const;

 private:
  struct Batch;
  class Member;

  // Waits for the turn; the batch now open, begun by this writer when none was.
  std::shared_ptr<Batch> TakeTurn();
  // Ends the turn. ok: the write's savepoint was released into the batch; broken: the
  // database ended the shared transaction. The last writer of a batch commits it. Answers
  // once the batch the write is part of has ended; throws its commit's failure when ok.
  void EndTurn(const std::shared_ptr<Batch>& batch, bool ok, bool broken);

  const Begin begin_;
  const std::size_t max_shared_;
  mutable std::mutex mu_;
  // A writer waiting for its turn.
  struct Waiter {
    uint64_t ticket;
    std::condition_variable turn;
  };
  // Moves the turn on to the next ticket, waking its writer. Called with mu_ held.
  void PassTurn();

  std::deque<Waiter*> waiters_;    // in ticket order
  std::condition_variable ended_;  // a batch ended
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;           // the ticket whose turn it is
  std::thread::id holder_;         // the thread of that turn, while one runs
  std::shared_ptr<Batch> open_;    // the batch taking writes, if one is open
  Counts counts_;
};

}  // namespace db
