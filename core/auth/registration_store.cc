/*
 * Judges registration by the rows a project holds. HoldsRegistration looks up single rows, while
 * ProjectsWithRegistration goes by tables alone, so its names are candidates that may still lack
 * the row.
 */
#include "core/auth/registration_store.h"

#include <exception>

#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"

namespace auth {

namespace {

// Whether the row is there; a project without the table has none.
bool HasRow(db::Client& db, const std::string& project, const entity::Schema& kind, const std::string& id) {
  entity::Row row;
  try {
    return db.FindByID(ctx::Context(), project, kind.TableName(), id, &row, &kind.Table());
  } catch (...) {
    // ReadsAsEmpty needs the exception in flight, so it is asked inside the handler; a failure it
    // doesn't accept is rethrown unchanged.
    if (db::ReadsAsEmpty(db, project, std::current_exception())) return false;
    throw;
  }
}

}  // namespace

bool HoldsRegistration(db::Client& db, const std::string& project, const std::string& root_user) {
  if (HasRow(db, project, entity::ProjectRegistration(), project)) return true;
  // Without a root user's name no users' row can count.
  if (root_user.empty()) return false;
  return HasRow(db, project, entity::UserSchemaNoStruct(), root_user);
}

std::set<std::string> ProjectsWithRegistration(db::Client& db, const std::string& root_user) {
  std::set<std::string> holding;
  for (const std::string& p : db.ProjectsHolding(entity::ProjectRegistration().TableName())) holding.insert(p);
  if (!root_user.empty()) {
    for (const std::string& p : db.ProjectsHolding(entity::UserSchemaNoStruct().TableName())) holding.insert(p);
  }
  return holding;
}

}  // namespace auth
