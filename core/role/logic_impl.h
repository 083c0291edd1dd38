// The role logic behind the faces of logic.h, as the role fronts call it: writes with
// their rights, name and protection checks, member links, cache drops and change logs;
// the scoped reads and the role list query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/role/face/role_edits.h"
#include "core/role/face/role_reads.h"
#include "core/role/logic.h"
#include "lib/entity/row.h"

namespace oplog::logic {
class Writer;
}
namespace role::store {
class Store;
}

namespace role::logic {

struct Caller {
  std::string user_id;
  std::string remote_addr;
  // "service" only for a caller verified as the service itself (in-process callers pass
  // it too); "user" otherwise.
  std::string request_type = "user";
};

struct RoleList {
  int64_t count = 0;
  std::vector<json::object> roles;
};

struct Deps {
  std::shared_ptr<const store::Store> store;
  std::shared_ptr<const oplog::logic::Writer> log;  // null: no change logs
  std::string root_user;
};

class Roles final : public Role, public RoleEdits, public RoleReads {
 public:
  explicit Roles(Deps deps);

  // Writes need the root user or an administrator (else 401 ErrNoPerm before anything is read), or
  // the request type "service". The role "超级管理员" can be neither changed
  // (400/role::codes::kRootRoleChange) nor deleted (400/role::codes::kRootRoleDelete); an unknown
  // id is 400/errors::codes::kNotFound.
  //
  // Completes `doc` (a new id when it has none, "disabled" false when absent) and stores it
  // with links to its listed "users"; answers the id.
  std::string Create(const ctx::Context& c, const std::string& project, const Caller& caller, json::object* doc);
  // Writes the keys the document sets; "users" given replaces the members, [] removes them.
  void Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              json::object doc);
  // Writes every column, keeping the stored "createTime"; members as for Update.
  void Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
               json::object doc);
  void Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id);

  // The roles matching the option within the caller's scope. The option's filter and
  // projection are rewritten in place (relation conditions on "usersId" become conditions
  // on "id"); a form the rewrites refuse, or a key that names no column of "role", is 400
  // before anything is read.
  RoleList Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                 db::QueryOption* option) const;

  json::object AdminRoleCheck(const ctx::Context& c, const std::string& project,
                              const std::string& user_id) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                   const std::string& id) const override;

  // RoleEdits: the list and partial change of the model writes.
  int64_t Query(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                db::QueryOption query, std::vector<json::object>* roles) const override;
  void Update(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
              const std::string& request_type, const std::string& role_id, const std::string& acting_user,
              const json::object& doc) override;

 private:
  bool Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  void RequireWriter(const ctx::Context& c, const std::string& project, const Caller& caller) const;
  // The stored role before a change; unknown: errors::codes::kNotFound, the protected role:
  // `protected_code`.
  entity::Row StoredForChange(const ctx::Context& c, const std::string& project, const std::string& id,
                              int64_t protected_code) const;
  void ChangeLinks(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                   json::object doc, bool replace);
  void WriteLog(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& type,
                const std::string& id, const json::value& data, const json::value* old) const;

  Deps deps_;
};

}  // namespace role::logic
