// Registration of a project's first administrator: the project's tables, the seed records
// in one transaction, the administrator's token, login state and login log.
#pragma once

#include <string>

#include "core/user/logic_impl.h"

namespace user::logic {

class ChangeLog;
class Rules;

class Registration {
 public:
  Registration(const Settings& settings, const Deps& deps, const Rules& rules, const ChangeLog& log);

  // See User::RegisterAdmin.
  Registered RegisterAdmin(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                           json::object admin);

 private:
  void RegisterAdminTx(const ctx::Context& c, const std::string& project, entity::Row admin);

  const Settings& settings_;
  const Deps& deps_;
  const Rules& rules_;
  const ChangeLog& log_;
};

}  // namespace user::logic
