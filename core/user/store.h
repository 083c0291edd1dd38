// The user store: the project's tables "user", "user_role" and "user_dept" read and
// written through the SQL client, plus the set-up of a new project's tables. It keeps no
// state between calls.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/user/reads.h"
#include "core/user/store/store_custom.h"
#include "core/user/store/store_projects.h"
#include "core/user/store/store_writes.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}  // namespace db

namespace user::store {

// The department-type models (a model whose features include "dataAuth"; each record of
// its table is a department of its own kind) and the reads of their records.
class DeptTables {
 public:
  virtual ~DeptTables() = default;
  // The models as documents with "id", "title" and "schema".
  virtual std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, std::string_view project) const = 0;
  // The records of the model's table whose "id" is one of `ids`, as documents holding only
  // the keys of `projection` that the records have.
  virtual std::vector<json::object> ReadRecords(const ctx::Context& c, std::string_view project,
                                                std::string_view table_id, const std::vector<std::string>& ids,
                                                const json::object& projection) const = 0;
};

// The models and records read straight from the project's tables.
std::shared_ptr<DeptTables> NewDeptTables(std::shared_ptr<db::Client> db);

// The user store's face: the reads of users and their links, and its pieces for the
// custom properties (store_custom.h), the writes (store_writes.h) and a project's tables
// (store_projects.h); the members they took keep their names there.
class User : public Reads {
 public:
  User(std::shared_ptr<db::Client> db, std::shared_ptr<DeptTables> dept_tables);

  // 400 / errors::codes::kBlankName for a blank name; 400 / errors::codes::kNameTaken "名称[%s]已被占用"
  // when a user other than `id` has exactly that name.
  void CheckName(const ctx::Context& c, std::string_view project, std::string_view id, std::string_view name) const;
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override;
  json::object GetV2(const ctx::Context& c, std::string_view project, std::string_view id) const override;
  entity::Row GetByName(const ctx::Context& c, std::string_view project, std::string_view name) const override;
  UserRows Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override;
  UserDocs QueryV2(const ctx::Context& c, std::string_view project, db::QueryOption option) const override;
  // As QueryV2, with the ids of the department-type tables the caller has read already.
  UserDocs QueryV2(const ctx::Context& c, std::string_view project, db::QueryOption option,
                   const std::vector<std::string>& dept_tables) const;

  std::vector<entity::Row> QueryDeptUser(const ctx::Context& c, std::string_view project, std::string_view table_id,
                                         const std::vector<std::string>& department_ids) const override;
  std::vector<entity::Row> QueryUserDept(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& user_ids) const override;
  std::vector<entity::Row> QueryUserAndDeptAll(const ctx::Context& c, std::string_view project) const;
  std::vector<entity::Row> QueryRoleAndUserAll(const ctx::Context& c, std::string_view project) const override;
  std::vector<entity::Row> QueryRoleUser(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& role_ids) const override;
  std::vector<entity::Row> QueryUserRole(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& user_ids) const;
  // The rows of "role" with those ids, "id" and "name" only.
  std::vector<entity::Row> RoleNames(const ctx::Context& c, std::string_view project,
                                     const std::set<std::string>& role_ids) const;

  db::Client& client() const { return *db_; }
  const DeptTables& dept_tables() const { return *dept_tables_; }
  const CustomFields& custom() const { return custom_; }
  UserWrites& writes() { return writes_; }
  Projects& projects() { return projects_; }

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<DeptTables> dept_tables_;
  CustomFields custom_;
  UserWrites writes_;
  Projects projects_;
};

}  // namespace user::store
