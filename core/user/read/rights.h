// Who may read and write what of a user: the administrator check, the application users
// that act for the service, and the refusal of writes the caller may not make.
#pragma once

#include <string>

#include "core/user/logic_impl.h"

namespace user::logic {

class Rights {
 public:
  Rights(const Settings& settings, const Deps& deps);

  // Whether the caller is the root user or an administrator of the project.
  bool IsAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // Whether the user is an application user of the project that acts for the service.
  bool ActsForService(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // Refuses (401) a write of user `id` (empty: a new user) that the caller may not make:
  // see rights.cc. An own password change without the right "old_password" fails with the
  // own-password error.
  void CheckWriteRights(const ctx::Context& c, const std::string& project, const Caller& caller,
                        const std::string& id, const json::object& doc) const;

 private:
  // Whether the document's "isSuper" gives a new user the flag or changes a stored one's.
  bool ChangesSuperFlag(const ctx::Context& c, const std::string& project, const std::string& id,
                        const json::object& doc) const;
  // Whether the document links the user to a super-administrator role it does not hold yet.
  bool LinksSuperRole(const ctx::Context& c, const std::string& project, const std::string& id,
                      const json::object& doc) const;

  const Settings& settings_;
  const Deps& deps_;
};

}  // namespace user::logic
