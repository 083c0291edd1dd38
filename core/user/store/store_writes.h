// The writes of the tables "user", "user_role" and "user_dept": a user with its links,
// a change of its columns, its replacement and removal, and the member lists of
// department-type records, each in one transaction or on the caller's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace user::store {

class UserWrites {
 public:
  explicit UserWrites(std::shared_ptr<db::Client> db);

  // The user row and its links in one transaction. A missing database, table or column is created
  // or widened and the write runs once more; any other failure is 400 / errors::codes::kWriteFailed
  // with the failure as cause. No row: 400 / frame::codes::kNoRow.
  void CreateWrap(const ctx::Context& c, std::string_view project, const entity::Row* user,
                  const std::vector<entity::Row>& role_links, const std::vector<entity::Row>& dept_links);
  // The row's set columns (empty id, name and password left out), the role links rebuilt
  // from the document's "roles" when it has that key, the department links rebuilt when
  // `dept_changed`, then the columns of `items` (null clears one), in one transaction,
  // repaired and retried as CreateWrap.
  void UpdateWrap(const ctx::Context& c, std::string_view project, std::string_view id, const entity::Row* user,
                  const json::object& doc, const std::vector<entity::Row>& dept_links, const json::object& items,
                  bool dept_changed);
  // Runs body as one transaction; a missing project, user table or column is repaired
  // once and the body tried again. Failures answer 400 / errors::codes::kWriteFailed.
  void RunWrap(const ctx::Context& c, std::string_view project, const entity::Row* user,
               const std::function<void(db::SimpleClient&)>& body);
  // A bare user row; an empty id gets a new object id, written back into the row.
  void Create(const ctx::Context& c, std::string_view project, entity::Row* user);
  static void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, entity::Row* user);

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

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace user::store
