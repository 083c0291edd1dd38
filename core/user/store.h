// The user store: the project's tables "user", "user_role" and "user_dept" read and
// written through the SQL client, plus the set-up of a new project's tables. It keeps no
// state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/user/reads.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
struct TableSpec;
}  // namespace db

namespace user::store {

// The fixed tables of a project with their record types, in the order a new project gets
// them ("safezone" is not among them: registration prepares it on its own).
const std::vector<db::TableSpec>& ProjectTables();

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

class User : public Reads {
 public:
  User(std::shared_ptr<db::Client> db, std::shared_ptr<DeptTables> dept_tables);

  // --- reads ---
  // 400 / 120010002 for a blank name; 400 / 120010003 "名称[%s]已被占用" when a user other
  // than `id` has exactly that name.
  void CheckName(const ctx::Context& c, std::string_view project, std::string_view id, std::string_view name) const;
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override;
  json::object GetV2(const ctx::Context& c, std::string_view project, std::string_view id) const override;
  entity::Row GetByName(const ctx::Context& c, std::string_view project, std::string_view name) const override;
  UserRows Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override;
  UserDocs QueryV2(const ctx::Context& c, std::string_view project, db::QueryOption option) const override;
  // As QueryV2, with the ids of the department-type tables the caller has read already.
  UserDocs QueryV2(const ctx::Context& c, std::string_view project, db::QueryOption option,
                   const std::vector<std::string>& dept_tables) const;

  std::vector<entity::Row> QueryDeptUserOld(const ctx::Context& c, std::string_view project,
                                            const std::vector<std::string>& department_ids) const;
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
  // The number of users of the project; a missing project or table fails as the read does.
  int64_t CountUsers(const ctx::Context& c, std::string_view project) const;
  // The rows of "role" with those ids, "id" and "name" only.
  std::vector<entity::Row> RoleNames(const ctx::Context& c, std::string_view project,
                                     const std::set<std::string>& role_ids) const;
  // The projects holding a registration or, registered before registrations were written,
  // a user table.
  std::vector<std::string> ProjectsWithUsers() const;

  // --- custom properties (the settings' userExpand "properties") ---
  // Column descriptions by the key users keep the value under (the definition's "key",
  // else its name); definitions without a text "type" are left out.
  static std::map<std::string, json::object> GetCustomUserProp(const json::object& expand);
  // Converts the values of `custom` in place (relations to ids, numbers, times, selector
  // texts) and refuses a unique value another user holds; the first failure throws.
  void CheckUserCustomProperty(const ctx::Context& c, std::string_view project, const json::object& expand,
                               json::object* custom, std::string_view id) const;
  // Rewrites each department-type table's member of the document to ids.
  static void AddFormatedList(json::object* doc, const std::vector<json::object>& dept_tables);

  // --- the dynamic user record type ---
  // The fixed user columns after one text column per department-type table; 400 when a
  // table id cannot serve as a column name (it must begin with a letter, hold letters,
  // digits and "_" only, and differ from every other column once upper-cased).
  entity::TableDesc UserStruct(const ctx::Context& c, std::string_view project) const;
  // Migrates the project's table "user" to the dynamic type: the columns it lacks are added.
  void ChangeUserStruct(const ctx::Context& c, std::string_view project);
  struct UserStructData {
    entity::TableDesc type;
    entity::Row row;
  };
  // A record of the type built for the document (a department-type column only for the
  // tables it names), filled from it; a value of another kind throws.
  UserStructData GetUserStructData(const ctx::Context& c, std::string_view project, json::object data) const;

  // --- writes ---
  // The user row and its links in one transaction. A missing database, table or column is
  // created or widened and the write runs once more; any other failure is 400 / 120020016
  // with the failure as cause. No row: 400 / 120050015.
  void CreateWrap(const ctx::Context& c, std::string_view project, const entity::Row* user,
                  const std::vector<entity::Row>& role_links, const std::vector<entity::Row>& dept_links);
  // The row's set columns (empty id, name and password left out), the role links rebuilt
  // from the document's "roles" when it has that key, the department links rebuilt when
  // `dept_changed`, then the columns of `items` (null clears one), in one transaction,
  // repaired and retried as CreateWrap.
  void UpdateWrap(const ctx::Context& c, std::string_view project, std::string_view id, const entity::Row* user,
                  const json::object& doc, const std::vector<entity::Row>& dept_links, const json::object& items,
                  bool dept_changed);
  // A bare user row; an empty id gets a new object id, written back into the row.
  void Create(const ctx::Context& c, std::string_view project, entity::Row* user);
  void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, entity::Row* user);

  // Creates the project's database and every fixed table of a project, in order.
  void InitTable(const ctx::Context& c, std::string_view project);
  // Brings the tables a registration writes beside the fixed ones ("safezone" and the
  // project registration) in line with their record types.
  void PrepareRegistration(const ctx::Context& c, std::string_view project);
  // The registration of the project through the caller's transaction: from its commit on
  // the project exists for the service.
  static void RegisterProjectByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project);

  // Writes the columns of `set` (as a map: every key, null included) on the user's row.
  void SetColumns(const ctx::Context& c, std::string_view project, std::string_view id, const entity::Row& set);
  // Sets "disabled" false on the rows that hold none; answers whether any did (one count
  // read when none does).
  bool EnableUnsetDisabled(const ctx::Context& c, std::string_view project);
  // Overwrites the user's row with every column of `row` through the caller's transaction.
  static void ReplaceByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                          std::string_view id, const entity::Row& row);
  // Deletes the user's row, his role and department links, and clears the contents of his
  // log entries, through the caller's transaction.
  static void RemoveByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                         const std::string& id);
  // Writes the member list ("users", a JSON array text) of a department-type record through
  // the caller's transaction.
  static void SetMembersByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                             std::string_view table, std::string_view record_id, const json::array& users);

  db::Client& client() const { return *db_; }
  const DeptTables& dept_tables() const { return *dept_tables_; }

  // Runs body as one transaction; a missing project, user table or column is repaired
  // once and the body tried again. Failures answer 400 / 120020016.
  void RunWrap(const ctx::Context& c, std::string_view project, const entity::Row* user,
               const std::function<void(db::SimpleClient&)>& body);

 private:
  // Fills the user's department and role ids and rows (steps shared by Get and GetByName).
  void FillLinks(const ctx::Context& c, std::string_view project, std::string_view id, entity::Row& row) const;
  // 400 / 120010008 when a user other than `id` holds `value` under custom `field`.
  void CheckUniqueField(const ctx::Context& c, std::string_view project, std::string_view id,
                        std::string_view field, const json::value& value, const json::value& title) const;
  std::vector<entity::Row> ReadLinks(const ctx::Context& c, std::string_view project, std::string_view table,
                                     json::object filter) const;

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<DeptTables> dept_tables_;
};

}  // namespace user::store
