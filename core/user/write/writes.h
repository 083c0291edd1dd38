// The writes of users: creation, deletion and the own-password change (writes.cc), the
// partial update with its approval workflow (writes_update.cc) and the replacement as a
// whole (writes_replace.cc), each checked by the rights and built on the shared rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/user/logic_impl.h"

namespace user::logic {

class ChangeLog;
class Rights;
class Rules;

class Writes {
 public:
  Writes(const Settings& settings, const Deps& deps, const Rights& rights, const Rules& rules,
         const ChangeLog& log);

  // See the members of the same names of User.
  std::string Create(const ctx::Context& c, const std::string& project, const Caller& caller, json::object doc);
  void Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              json::object doc);
  void Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
               json::object doc);
  void Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id);
  void ChangeOwnPassword(const ctx::Context& c, const std::string& project, const Caller& caller,
                         const json::object& doc, const frame::ports::LoginVerifier* counted,
                         const std::vector<std::string>& access_path);

 private:
  // The approval step of an update: true when the call ends with it; notices throw.
  bool Decide(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              const std::string& decision, const entity::Row& stored, const json::object& d,
              const json::object& snapshot, const json::object& expand);
  // Refuses a change of the built-in application user, and one the caller may not make.
  void CheckChange(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                   const json::object& doc) const;
  // The stored user as a change log's old content, custom values at the top level.
  json::object OldContent(const ctx::Context& c, const std::string& project, const std::string& id,
                          const std::optional<json::object>& expand) const;
  // The user row, its links and its member-list entries, in one transaction.
  void RemoveUser(const ctx::Context& c, const std::string& project, const std::string& id);
  // Adds the user to the member lists of the department-type records it is linked to.
  void AddToMemberLists(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const std::vector<entity::Row>& dept_links);
  // Removes the user from the member lists of every department-type record.
  void RemoveFromMemberLists(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                             const std::string& user_id);

  const Settings& settings_;
  const Deps& deps_;
  const Rights& rights_;
  const Rules& rules_;
  const ChangeLog& log_;
};

}  // namespace user::logic
