/*
 * Reads a caller's user row and folds both signs of absence, a false from FindByID and a thrown
 * ErrNotFound, into an empty optional, so that ActsForService answers false for a missing user.
 */
#include "core/auth/caller_store.h"

#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace auth {

std::optional<entity::Row> CallerRow(const ctx::Context& c, db::Client& db, const std::string& project,
                                     const std::string& user_id) {
  const entity::Schema& users = entity::UserSchema();
  entity::Row row;
  try {
    if (!db.FindByID(c, project, users.TableName(), user_id, &row, &users.Table())) return std::nullopt;
  } catch (const errors::ResponseError& e) {
    // The read of a missing row (or of a project without tables).
    if (e.code() == errors::ErrNotFound.code()) return std::nullopt;
    // Other database errors go on to the caller, so that an outage is not taken for a missing
    // user.
    throw;
  }
  return row;
}

bool ActsForService(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id,
                    const std::string& root_user) {
  const std::optional<entity::Row> found = CallerRow(c, db, project, user_id);
  return found && entity::ActsForService(*found, root_user);
}

}  // namespace auth
