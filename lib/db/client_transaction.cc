// Transactions, their savepoints, and healing: what a refused statement says is missing,
// and the store made or widened from the record type before the one retry.
#include <exception>
#include <functional>

#include "lib/db/client.h"
#include "lib/db/client_impl.h"
#include "lib/db/error_class.h"
#include "lib/db/sql.h"

namespace db::detail {

Failure Classified(const std::exception_ptr& err) {
  if (CheckDBErr(err)) return Failure::kMissingDB;
  if (CheckTableErr(err)) return Failure::kMissingTable;
  if (CheckColumnErr(err)) return Failure::kUnknownColumn;
  if (CheckCacheErr(err)) return Failure::kCachePlan;
  return Failure::kOther;
}

void ClientImpl::CreateDBOnErr(std::string_view db_name, std::exception_ptr err) {
  if (CheckDBErr(err)) CreateDB(db_name);
}

std::exception_ptr ClientImpl::CheckErrAndCreate(const ctx::Context& c, std::string_view db_name,
                                                 std::string_view table, const entity::TableDesc& type,
                                                 std::exception_ptr err) {
  switch (const Failure f = Classified(err)) {
    case Failure::kMissingDB:
    case Failure::kMissingTable:
      CreateMissing(c, db_name, table, &type, f == Failure::kMissingDB);
      return nullptr;
    case Failure::kUnknownColumn:
      UpdateTable(c, db_name, table, type);
      return std::make_exception_ptr(ErrUnknownColumn);
    case Failure::kCachePlan:
    case Failure::kOther:
      break;
  }
  return err;
}

void ClientImpl::Transaction(const std::function<void(SimpleClient&)>& fc) {
  std::unique_ptr<db::Transaction> tx = AsDatabaseError([&] { return engine_->Begin(); });
  ClientImpl inner(engine_, query_max_length_, tx.get());
  fc(inner);  // a throw leaves tx to roll back as it is dropped
  AsDatabaseError([&] { tx->Commit(); });
}

void ClientImpl::ReadSnapshot(const std::function<void(SimpleClient&)>& fc) {
  std::unique_ptr<db::Transaction> tx = AsDatabaseError([&] { return engine_->BeginSnapshot(); });
  ClientImpl inner(engine_, query_max_length_, tx.get());
  fc(inner);  // nothing was written: a throw or the commit only ends the snapshot
  AsDatabaseError([&] { tx->Commit(); });
}

void ClientImpl::Batch(const std::function<void(SimpleClient&)>& fc) {
  if (tx_ == nullptr) return Transaction([&](SimpleClient& tx) { tx.Batch(fc); });
  ClientImpl batched(engine_, query_max_length_, tx_);
  batched.batched_ = true;
  fc(batched);
}

void ClientImpl::Savepoint(const std::function<void(SimpleClient&)>& fc) {
  if (tx_ == nullptr) return fc(*this);
  // One name serves: a savepoint of the same name inside it is the innermost one. Its
  // writes go at once, so that a refusal rolls back to the savepoint here, not at the commit.
  ClientImpl step(engine_, query_max_length_, tx_);
  Exec(Sql{"SAVEPOINT core_step", {}});
  try {
    fc(step);
  } catch (...) {
    const std::exception_ptr err = std::current_exception();
    Exec(Sql{"ROLLBACK TO SAVEPOINT core_step", {}});
    Exec(Sql{"RELEASE SAVEPOINT core_step", {}});
    std::rethrow_exception(err);
  }
  Exec(Sql{"RELEASE SAVEPOINT core_step", {}});
}

}  // namespace db::detail
