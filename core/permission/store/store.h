// The table-data data access of the permission logic: which property of a model points at
// departments or users (pure functions of the model document), and the reads of record
// tables, users, links, built-in departments and models ("table") through the SQL client.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/model_fields.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace permission::store {

// The ids of the department-type models; only membership is asked.
using DeptTypeSet = entity::DeptTypeSet;

class TableData {
 public:
  explicit TableData(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  // --- fields of a model (never fail; malformed parts simply do not match) ---

  // A property of type "object" or "array" whose "relateTo" is "Department".
  static std::string GetTableDeptField(const json::object& model);
  // A property of type "object" whose "relateTo" is "User".
  static std::string GetTableUserField(const json::object& model);
  // Property key -> department-type model id, for every "array" property whose "relate"
  // "id" is in the set.
  static std::map<std::string, std::string> GetNewTableDeptFieldMap(const json::object& model, const DeptTypeSet& set);
  // Department-type model id -> a property key that references it.
  static std::map<std::string, std::string> GetNewDeptIDTableDeptFieldMap(const json::object& model,
                                                                         const DeptTypeSet& set);
  static bool IsTableDeptField(const json::object& model, const std::string& key, const DeptTypeSet& set);
  // An "array" property whose "relate" "id" is the model id given.
  static std::string GetNewTableDeptField(const json::object& model, const std::string& id);
  // The properties of type "array" or "object" that point at a department-type model: by
  // "relateTo" when it is a text, else by "relate" "id". Pairs of property key and the
  // department-type model id, in key order.
  static std::vector<std::pair<std::string, std::string>> DeptTypeFields(const json::object& model,
                                                                         const DeptTypeSet& set);

  // --- reads ---

  // The distinct department ids (or user ids) that the model's records `ids` hold in its
  // single-valued department-tree field (or user field); empty, without a read, when the
  // model has no such field.
  std::vector<std::string> QueryTableDataDept(const ctx::Context& c, const std::string& project,
                                              const json::array& ids, const json::object& model) const;
  std::vector<std::string> QueryTableDataUser(const ctx::Context& c, const std::string& project,
                                              const json::array& ids, const json::object& model) const;

  // How many models ("table" rows) the filter matches.
  int64_t CountModels(const ctx::Context& c, const std::string& project, const json::object& filter) const;
  // The "user" row by id; false when there is none.
  bool FindUser(const ctx::Context& c, const std::string& project, const std::string& id, entity::Row* out) const;
  // The "user_dept" department ids of the user, in row order, repeats kept.
  std::vector<std::string> UserDepartmentIDs(const ctx::Context& c, const std::string& project,
                                             const std::string& user_id) const;
  // Documents of the rows of "dept" (or "user") whose id is one of the ids, in row order.
  std::vector<json::object> DeptDocs(const ctx::Context& c, const std::string& project, const json::array& ids) const;
  std::vector<json::object> UserDocs(const ctx::Context& c, const std::string& project, const json::array& ids) const;

  db::Client& client() const { return *db_; }

 private:
  std::vector<std::string> DistinctTexts(const ctx::Context& c, const std::string& project, const json::array& ids,
                                         const json::object& model, const std::string& field,
                                         const std::string& type) const;
  std::shared_ptr<db::Client> db_;
};

}  // namespace permission::store
