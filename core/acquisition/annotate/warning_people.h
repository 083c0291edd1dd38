// The users and departments that warnings name, read through the user and department
// caches. Those two caches read through a data acquisition of their own (users and
// departments need no warning people), so this object holds them from its construction.
#pragma once

#include <memory>

#include "core/acquisition/logic.h"

namespace cache {
class DeptCache;
class UserCache;
}

namespace acquisition::logic {

class CachedWarningPeople : public WarningPeople {
 public:
  CachedWarningPeople(std::shared_ptr<cache::UserCache> users, std::shared_ptr<cache::DeptCache> departments)
      : users_(std::move(users)), departments_(std::move(departments)) {}

  // The cached user's document, a copy. A missing cache fails with 501.
  json::object User(const ctx::Context& c, std::string_view project, std::string_view id) override;
  json::array Departments(const ctx::Context& c, std::string_view project,
                          const std::vector<std::string>& ids) override;

 private:
  std::shared_ptr<cache::UserCache> users_;
  std::shared_ptr<cache::DeptCache> departments_;
};

}  // namespace acquisition::logic
