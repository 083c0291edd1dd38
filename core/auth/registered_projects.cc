#include "core/auth/registered_projects.h"

#include <exception>
#include <mutex>
#include <set>
#include <string_view>

#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"

namespace auth {

namespace {

constexpr std::string_view kDefaultProject = "default";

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

std::vector<std::string> RegisteredProjects::List() const {
  std::set<std::string> holding;
  for (const std::string& p : db_->ProjectsHolding(entity::ProjectRegistration().TableName())) holding.insert(p);
  if (!root_user_.empty()) {
    for (const std::string& p : db_->ProjectsHolding(entity::UserSchemaNoStruct().TableName())) holding.insert(p);
  }
  std::vector<std::string> out;
  // One project that cannot be read is left out; the others keep their work.
  const auto add = [&](const std::string& project) {
    try {
      if (Exists(project)) out.push_back(project);
    } catch (const std::exception& e) {
      logger::Errorf("读取项目[%s]的注册信息失败，已跳过：%s", project, e.what());
    }
  };
  if (holding.erase(std::string(kDefaultProject)) > 0) add(std::string(kDefaultProject));
  for (const std::string& project : holding) add(project);
  return out;
}

bool RegisteredProjects::Stored(const std::string& project) const {
  if (HasRow(*db_, project, entity::ProjectRegistration(), project)) return true;
  if (root_user_.empty()) return false;
  return HasRow(*db_, project, entity::UserSchemaNoStruct(), root_user_);
}

}  // namespace auth
