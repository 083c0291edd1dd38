/*
 * Turns a write body into a transaction and its failures into one error code, with helpers that
 * classify errors and build filters and column values. RunTx picks the client the body gets, then
 * records the turn either inside that run or after it, depending on whether the database is in
 * process.
 */
#include "core/record/write/store/statements.h"

#include <mutex>
#include <string_view>

#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace record::write::store {

void RunTx(db::Client& db, const std::function<void(db::SimpleClient&)>& body, bool alone, const OrderedTurn* ordered) {
  const bool inside = ordered && db.in_process();
  std::unique_lock<std::mutex> held;
  // Declared outside the lambda, so the lock outlives the commit and the take() at the end. If the
  // body throws, unwinding releases it and no turn is taken.
  if (ordered && !inside) held = ordered->hold();
  const auto run = [&](db::SimpleClient& tx) {
    body(tx);
    if (inside) ordered->take();
  };
  // A raced serial goes on as it is: the caller draws its numbers again.
  errors::WithCodeBut<SerialRaced>(errors::codes::kWriteFailed, [&] {
    if (alone) {
      run(db);
    } else {
      db.Transaction(run);
    }
  });
  if (ordered && !inside) ordered->take();
}

bool MissingStore(const std::exception_ptr& err) {
  if (db::CheckDBErr(err) || db::CheckTableErr(err) || db::CheckColumnErr(err)) return true;
  try {
    std::rethrow_exception(err);
  } catch (const std::exception& e) {
    // Errors the three classifiers miss are recognised by their message text.
    return std::string_view(e.what()).find("does not exist") != std::string_view::npos;
  }
}

db::QueryOption Filter(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

[[noreturn]] void Fail(std::exception_ptr err) {
  throw errors::Wrap400Err(std::move(err), errors::codes::kWriteFailed);
}

// A column value from a loosely typed one (store.h).
entity::Value LooseValue(const json::value& v) {
  if (v.is_null()) return std::monostate{};
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_bool()) return v.get_bool();
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_double()) return v.get_double();
  // Arrays and objects become their JSON text, so [1,2] is stored as "[1,2]".
  return json::Marshal(v);
}

}  // namespace record::write::store
