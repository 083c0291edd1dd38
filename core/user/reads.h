// The user reads that the other domains call: one user with its roles and departments,
// users by query option, and the user-role and user-department links. The user store
// implements it; other domains hold it through the object graph and tests use a double.
// Beside them, the writes of user rows that other owners' stores make on their
// transactions, and of users' home dashboards that a model's removal makes.
//
// Rows are `entity::Row` values of the "user" table (document form: `entity::UserSchema()` for
// readers outside user management, `UserSchemaNoStruct()` inside it). A row read with its links
// carries the role rows under related["roles"], the department rows under related["department"],
// and the id lists under carried["rolesIds"] and carried["departmentIds"]. Failures are thrown as
// `errors::ResponseError` (a failed department-link read 400 / frame::codes::kDeptLinksUnread, a
// failed role-link read 400 / frame::codes::kRoleLinksUnread, with the link read's error as cause)
// or as the SQL client's own errors.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cache/change_notices.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace user::store {

// A page of users: the total is set only when the option asks for a count
// ("withCount" or "withoutBody"), else 0.
struct UserRows {
  int64_t count = 0;
  std::vector<entity::Row> rows;
};

struct UserDocs {
  int64_t count = 0;
  std::vector<json::object> docs;
};

class Reads {
 public:
  virtual ~Reads() = default;

  // The user by id with its department ids and departments (from "dept"), role ids and
  // roles. An id that names no user answers an empty row, not an error.
  // Codes: frame::codes::kDeptLinksUnread, frame::codes::kRoleLinksUnread (the links' reads).
  virtual entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  // The user by id as a document: its JSON-text members decoded, its departments under the
  // id of each department-type table, "rolesIds" always and "roles" when it has any.
  virtual json::object GetV2(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  // The first user of that name with its links.
  // Codes: login::codes::kNoSuchUser, then those of Get.
  virtual entity::Row GetByName(const ctx::Context& c, std::string_view project, std::string_view name) const = 0;

  // Users by option; the projection always gains "id" and "name". A projection key "roles"
  // or "roles.<field>" attaches each user's roles with "id", "name" and the named fields,
  // "department" or "department.<field>" likewise the departments.
  // Codes: frame::codes::kDeptLinksUnread, frame::codes::kRoleLinksUnread (the links' reads).
  virtual UserRows Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const = 0;
  // The document form of Query: "roles" keys attach role documents, and a key naming a
  // department-type table (alone or followed by "." and a field) attaches the user's
  // records of that table under its id.
  virtual UserDocs QueryV2(const ctx::Context& c, std::string_view project, db::QueryOption option) const = 0;

  // Links of "user_role" whose "roleId" is one of the ids (none for an empty list).
  virtual std::vector<entity::Row> QueryRoleUser(const ctx::Context& c, std::string_view project,
                                                 const std::vector<std::string>& role_ids) const = 0;
  // Links of "user_dept" whose "departmentId" is one of the ids and, for a non-empty table
  // id, whose "tableId" is that table.
  virtual std::vector<entity::Row> QueryDeptUser(const ctx::Context& c, std::string_view project,
                                                 std::string_view table_id,
                                                 const std::vector<std::string>& department_ids) const = 0;
  // Links of "user_dept" of those users.
  virtual std::vector<entity::Row> QueryUserDept(const ctx::Context& c, std::string_view project,
                                                 const std::vector<std::string>& user_ids) const = 0;
  // Every link of "user_role" in the project.
  virtual std::vector<entity::Row> QueryRoleAndUserAll(const ctx::Context& c, std::string_view project) const = 0;
};

// --- the user rows the login domain checks and changes (store_login.cc) ---

class LoginRows {
 public:
  virtual ~LoginRows() = default;
  // The number of users of the project.
  virtual int64_t Count(const ctx::Context& c, std::string_view project) const = 0;
  // Sets the columns `columns` holds on the user's row.
  virtual void UpdateByID(const ctx::Context& c, std::string_view project, std::string_view id,
                          const entity::Row& columns) const = 0;
  // 400 / errors::codes::kBlankName for a blank name, 400 / errors::codes::kNameTaken when a user
  // other than `id` has it.
  virtual void CheckName(const ctx::Context& c, std::string_view project, std::string_view id,
                         std::string_view name) const = 0;
};

// Each column change is announced (kind "user", the user's id) through `changes`.
std::shared_ptr<const LoginRows> NewLoginRows(std::shared_ptr<db::Client> db, cache::ChangeAnnouncer changes = {});
// The user's name for a log line, "" when there is no reader or the read fails: a log entry
// never fails its caller for want of a name.
inline std::string NameOrEmpty(const Reads* reads, const ctx::Context& c, std::string_view project,
                               std::string_view id) {
  if (!reads) return "";
  try {
    return reads->Get(c, project, id).Text("name");
  } catch (const std::exception&) {
    return "";
  }
}

// The user store's reads over the client, for domains that build their own (tests).
std::shared_ptr<const Reads> NewReads(std::shared_ptr<db::Client> db);

// Through the caller's transaction; failures pass unchanged (store/store_home_references.cc).
// The users `homes` selects get an empty home dashboard (`{"did":""}`), as a model's
// removal clears the dashboards it takes.
void ResetHomeDashboardsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                             db::QueryOption homes);

// --- the writes of user rows other owners' stores make (store/store_ports.cc) ---

// Through the caller's transaction; failures pass unchanged. CreateUserByTx inserts a bare user row
// (no row: 400 / frame::codes::kNoRow); an empty id gets a new object id, written back into the
// row.
void CreateUserByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, entity::Row* user);

}  // namespace user::store
