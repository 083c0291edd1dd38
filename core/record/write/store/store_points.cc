#include "core/record/write/store/store_points.h"

#include <exception>
#include <span>

#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/errors/codes.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"

namespace record::write::store {
namespace {

// Whether the database refused the statement itself (a missing table or column, a value
// the column does not take), as against a store that is away: a held-back BEGIN meets a
// lost connection only at the first savepoint.
bool Refused(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const errors::ResponseError& r) {
    return (r.code() == errors::codes::kDatabaseFailed || r.code() == errors::codes::kNotFound) &&
           !db::IsConnectionLoss(e);
  } catch (const std::exception&) {
    return false;  // a failure that carries no answer is the store's, not the statement's
  }
}

// What the group's rows all share: no row of it could be written.
bool RefusesEveryRow(const std::exception_ptr& e) {
  return db::CheckDBErr(e) || db::CheckTableErr(e) || db::CheckColumnErr(e);
}

// Runs the update under a savepoint; answers the refusal, rethrows anything else.
std::exception_ptr Attempt(db::SimpleClient& tx, const ctx::Context& c, const std::string& project,
                           const face::PointRows& g, std::span<const entity::Value> values) {
  try {
    tx.Savepoint([&](db::SimpleClient& sp) { sp.UpdateRows(c, project, g.table, {"id", g.columns, values}); });
    return nullptr;
  } catch (...) {
    std::exception_ptr err = std::current_exception();
    if (!Refused(err)) throw;
    return err;
  }
}

}  // namespace

face::PointOutcome WritePoints(db::Client& db, const std::string& project, const std::vector<face::PointRows>& groups,
                               const std::function<void(const face::PointOutcome&)>& last) {
  const ctx::Context c;
  face::PointOutcome out;
  try {
    db.Transaction([&](db::SimpleClient& tx) {
      out.refused.clear();  // a transaction run again starts afresh
      for (size_t gi = 0; gi < groups.size(); ++gi) {
        const face::PointRows& g = groups[gi];
        const size_t width = g.columns.size() + 1;
        if (g.columns.empty() || g.values.size() < width) continue;
        const std::exception_ptr whole = Attempt(tx, c, project, g, g.values);
        if (!whole) continue;
        const size_t rows = g.values.size() / width;
        if (rows == 1 || RefusesEveryRow(whole)) {
          for (size_t r = 0; r < rows; ++r) out.refused.push_back({gi, r, errors::Text(whole)});
          continue;
        }
        for (size_t r = 0; r < rows; ++r) {
          const std::span<const entity::Value> one(g.values.data() + r * width, width);
          if (const std::exception_ptr err = Attempt(tx, c, project, g, one)) {
            out.refused.push_back({gi, r, errors::Text(err)});
          }
        }
      }
      if (last) last(out);
    });
  } catch (...) {
    out.failed = std::current_exception();
    out.refused.clear();
  }
  return out;
}

}  // namespace record::write::store
