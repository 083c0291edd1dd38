#include "lib/db/shared_commits.h"

#include <exception>
#include <utility>

#include "lib/db/sql_error.h"
#include "lib/log/logger.h"

namespace db {

namespace shared_commits_detail {

// SQLite's code for a database another writer holds.
constexpr int kBusy = 5;

const Sql kOpen{"SAVEPOINT core_shared", {}};
const Sql kRelease{"RELEASE SAVEPOINT core_shared", {}};
const Sql kUndo{"ROLLBACK TO SAVEPOINT core_shared", {}};

// Each writer throws a failure of its own: the writers of one commit rethrow its failure
// on their own threads.
[[noreturn]] void ThrowCopy(const std::exception_ptr& err) {
  try {
    std::rethrow_exception(err);
  } catch (const SqlError& e) {
    throw SqlError(e);
  }
}

}  // namespace shared_commits_detail

using namespace shared_commits_detail;

struct SharedCommits::Batch {
  std::unique_ptr<Transaction> tx;
  std::size_t members = 0;  // writes that took a turn in it
  std::size_t stored = 0;   // of them, those whose savepoint was released into it
  bool ended = false;
  std::exception_ptr failure;  // of its commit, or of the database ending it
};

// One writer's part of the shared transaction: its statements run on the batch's
// connection during its turn.
class SharedCommits::Member final : public Transaction {
 public:
  Member(SharedCommits& group, std::shared_ptr<Batch> batch) : group_(group), batch_(std::move(batch)) {}
  ~Member() override {
    if (!open_) return;
    try {
      Rollback();
    } catch (const std::exception& e) {
      logger::Errorf("rollback failed: %s", e.what());
    }
  }

  // Opens the savepoint; a failure ends the turn.
  void Open() {
    try {
      tx().Exec(kOpen);
    } catch (...) {
      open_ = false;
      group_.EndTurn(batch_, false, true);
      throw;
    }
  }

  Dialect dialect() const override { return batch_->tx->dialect(); }
  int64_t Exec(const Sql& sql) override { return tx().Exec(sql); }
  std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type) override {
    return tx().Query(sql, type);
  }
  FlatRows QueryFlat(const Sql& sql, const entity::TableDesc* type) override { return tx().QueryFlat(sql, type); }
  void Visit(const Sql& sql, const entity::TableDesc* type, RowVisitor& visitor) override {
    tx().Visit(sql, type, visitor);
  }
  int64_t QueryInt(const Sql& sql) override { return tx().QueryInt(sql); }
  int64_t LastInsertId() override { return tx().LastInsertId(); }

  void Commit() override {
    EndOnce();
    try {
      batch_->tx->Exec(kRelease);
    } catch (...) {
      // Unreleased, the savepoint cannot be told from the writes around it.
      const std::exception_ptr err = std::current_exception();
      group_.EndTurn(batch_, false, true);
      std::rethrow_exception(err);
    }
    group_.EndTurn(batch_, true, false);
  }

  void Rollback() override {
    EndOnce();
    bool broken = false;
    try {
      batch_->tx->Exec(kUndo);
      batch_->tx->Exec(kRelease);
    } catch (const std::exception& e) {
      // The database rolled the whole transaction back itself.
      logger::Errorf("shared transaction ended: %s", e.what());
      broken = true;
    }
    group_.EndTurn(batch_, false, broken);
  }

 private:
  Transaction& tx() {
    if (!open_) throw SqlError(Dialect::kSQLite, "sql: transaction has already been committed or rolled back", 0, "");
    return *batch_->tx;
  }
  void EndOnce() {
    tx();
    open_ = false;
  }

  SharedCommits& group_;
  std::shared_ptr<Batch> batch_;
  bool open_ = true;
};

SharedCommits::SharedCommits(Begin begin, std::size_t max_shared)
    : begin_(std::move(begin)), max_shared_(max_shared > 0 ? max_shared : 1) {}

std::unique_ptr<Transaction> SharedCommits::Join() {
  auto member = std::make_unique<Member>(*this, TakeTurn());
  member->Open();
  return member;
}

SharedCommits::Counts SharedCommits::counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

std::size_t SharedCommits::waiting() const {
  std::lock_guard lock(mu_);
  return next_ticket_ - serving_ - (next_ticket_ > serving_ ? 1 : 0);
}

std::shared_ptr<SharedCommits::Batch> SharedCommits::TakeTurn() {
  std::unique_lock lock(mu_);
  if (holder_ == std::this_thread::get_id()) {
    throw SqlError(Dialect::kSQLite, "database is locked (a transaction of this thread is open)", kBusy, "");
  }
  const uint64_t ticket = next_ticket_++;
  if (serving_ != ticket) {
    Waiter me{ticket, {}};
    waiters_.push_back(&me);
    me.turn.wait(lock, [&] { return serving_ == ticket; });
  }
  holder_ = std::this_thread::get_id();
  const bool first = open_ == nullptr;
  if (first) open_ = std::make_shared<Batch>();
  std::shared_ptr<Batch> batch = open_;
  ++batch->members;
  if (!first) return batch;
  lock.unlock();
  try {
    batch->tx = begin_();
  } catch (...) {
    lock.lock();
    open_ = nullptr;
    PassTurn();
    throw;
  }
  return batch;
}

void SharedCommits::PassTurn() {
  holder_ = {};
  ++serving_;
  // Only the next writer wakes: the others wait on.
  if (!waiters_.empty() && waiters_.front()->ticket == serving_) {
    waiters_.front()->turn.notify_one();
    waiters_.pop_front();
  }
}

void SharedCommits::EndTurn(const std::shared_ptr<Batch>& batch, bool ok, bool broken) {
  std::unique_lock lock(mu_);
  if (ok) ++batch->stored;
  const bool waiting = next_ticket_ > serving_ + 1;
  if (!broken && waiting && batch->members < max_shared_) {
    // The next writer goes on in the same transaction.
    PassTurn();
    if (!ok) return;
    ended_.wait(lock, [&] { return batch->ended; });
    if (batch->failure) ThrowCopy(batch->failure);
    return;
  }
  // The last writer of the batch ends it: those who arrive meanwhile wait for the next.
  open_ = nullptr;
  lock.unlock();
  std::exception_ptr failure;
  if (broken) {
    failure = std::make_exception_ptr(
        SqlError(Dialect::kSQLite, "sql: the shared transaction was rolled back by the database", 0, ""));
  } else if (batch->stored > 0) {
    try {
      batch->tx->Commit();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  batch->tx.reset();  // rolls back what was not committed
  lock.lock();
  batch->failure = failure;
  batch->ended = true;
  if (!broken && batch->stored > 0) {
    ++counts_.commits;
    counts_.writes += batch->stored;
  }
  PassTurn();
  ended_.notify_all();
  if (ok && failure) ThrowCopy(failure);
}

}  // namespace db
