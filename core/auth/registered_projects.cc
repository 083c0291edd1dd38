/*
 * Answers whether a project is registered from a set in memory, and from the database when the set
 * lacks it. List passes its candidates through Exists, so listing also fills the set.
 */
#include "core/auth/registered_projects.h"

#include <exception>
#include <mutex>
#include <set>
#include <string_view>

#include "core/auth/registration_store.h"
#include "lib/log/logger.h"

namespace auth {

namespace {

constexpr std::string_view kDefaultProject = "default";

}  // namespace

RegisteredProjects::RegisteredProjects(std::shared_ptr<db::Client> db, std::string root_user)
    : db_(std::move(db)), root_user_(std::move(root_user)) {}

bool RegisteredProjects::Exists(const std::string& project) const {
  {
    std::shared_lock lock(mu_);
    if (known_.count(project) > 0) return true;
  }
  // The store is read with no lock held, so a slow read blocks nobody; two threads may both look,
  // and the second insert changes nothing. A negative answer is not kept.
  if (!Stored(project)) return false;
  std::unique_lock lock(mu_);
  known_.insert(project);
  return true;
}

std::vector<std::string> RegisteredProjects::List() const {
  std::set<std::string> holding = ProjectsWithRegistration(*db_, root_user_);
  std::vector<std::string> out;
  // One project that cannot be read is left out; the others keep their work.
  const auto add = [&](const std::string& project) {
    try {
      if (Exists(project)) out.push_back(project);
    } catch (const std::exception& e) {
      logger::Errorf("读取项目[%s]的注册信息失败，已跳过：%s", project, e.what());
    }
  };
  // Candidates {"a", "default", "z"} come out as default, a, z.
  if (holding.erase(std::string(kDefaultProject)) > 0) add(std::string(kDefaultProject));
  for (const std::string& project : holding) add(project);
  return out;
}

bool RegisteredProjects::Stored(const std::string& project) const {
  return HoldsRegistration(*db_, project, root_user_);
}

}  // namespace auth
