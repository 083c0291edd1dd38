#include "core/auth/registered_projects.h"

#include <mutex>

#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace auth {

namespace {

// Whether the row is there; a project without the table has none.
bool HasRow(db::Client& db, const std::string& project, const entity::Schema& kind, const std::string& id) {
  entity::Row row;
  try {
    return db.FindByID(ctx::Context(), project, kind.TableName(), id, &row, &kind.Table());
  } catch (...) {
    if (db::ReadsAsEmpty(db, project, std::current_exception())) return false;
    throw;
  }
}

}  // namespace

RegisteredProjects::RegisteredProjects(std::shared_ptr<db::Client> db, std::string root_user)
    : db_(std::move(db)), root_user_(std::move(root_user)) {}

bool RegisteredProjects::Exists(const std::string& project) const {
  {
    std::shared_lock lock(mu_);
    if (known_.count(project) > 0) return true;
  }
  if (!Stored(project)) return false;
  std::unique_lock lock(mu_);
  known_.insert(project);
  return true;
}

bool RegisteredProjects::Stored(const std::string& project) const {
  if (HasRow(*db_, project, entity::ProjectRegistration(), project)) return true;
  if (root_user_.empty()) return false;
  return HasRow(*db_, project, entity::UserSchemaNoStruct(), root_user_);
}

}  // namespace auth
