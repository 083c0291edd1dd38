// The users and departments that warnings name, read through the record caches. The caches
// read through the data acquisition that holds this object, so it is bound to them once
// they exist and holds them weakly: neither keeps the other alive.
#pragma once

#include <memory>

#include "core/acquisition/collaborators.h"

namespace cache {
class DeptCache;
class UserCache;
}

namespace acquisition::logic {

class CachedWarningPeople : public WarningPeople {
 public:
  // Once, before the first read.
  void Bind(std::weak_ptr<cache::UserCache> users, std::weak_ptr<cache::DeptCache> departments);

  // The cached user's document, a copy. Unbound or gone caches fail with 501.
  json::object User(const ctx::Context& c, std::string_view project, std::string_view id) override;
  json::array Departments(const ctx::Context& c, std::string_view project,
                          const std::vector<std::string>& ids) override;

 private:
  std::weak_ptr<cache::UserCache> users_;
  std::weak_ptr<cache::DeptCache> departments_;
};

}  // namespace acquisition::logic
