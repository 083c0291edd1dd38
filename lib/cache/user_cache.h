// The user cache: users by id (process entries and {project}:user), the users of a
// department (process entries) and of a role (always asked), and the index hashes other
// services read: {project}:{dept}:dept and {project}:{role}:role, field = user id. Each
// hash has a marker hash ("...:lock", field = user id, value 0) that lets only the first
// writer store a user, so instances that miss one user together store one document.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cache/document.h"
#include "lib/cache/process_table.h"
#include "lib/cache/sources.h"
#include "lib/context/context.h"

namespace cache {

using UserList = std::shared_ptr<const std::vector<json::object>>;

class UserCache {
 public:
  explicit UserCache(Sources sources);

  // Fails with "查询内存数据库错误,%s", "解析内存数据库数据错误,%s", "查询接口错误,%s" or
  // "更新内存数据库错误,%s"; a failed store leaves no process entry.
  Document Get(const ctx::Context& c, std::string_view project, std::string_view id);

  // Stores the user under {project}:{kind} and in the index hashes of its "department"
  // and "roles" objects, each where its marker is new, or where the marker stands without
  // a document (a store that failed half-way). A stored document is never overwritten.
  void Set(const ctx::Context& c, std::string_view project, std::string_view kind, std::string_view id,
           const json::object& user);

  // The users of one department; a failure throws PartialListError
  // "按部门查询用户错误,查询接口错误,%s".
  UserList GetByDeptOne(std::string_view project, std::string_view dept);
  // The users of the departments, each once at its first position; the first failure
  // throws PartialListError with the users gathered so far.
  std::vector<json::object> GetByDept(const ctx::Context& c, std::string_view project,
                                      const std::vector<std::string>& depts);
  // The same for roles, asked every time ("查询接口错误,%s").
  std::vector<json::object> GetByRole(const ctx::Context& c, std::string_view project,
                                      const std::vector<std::string>& roles);

  // Writes the changed user to its hash and its index hashes in one MULTI/EXEC, whatever
  // the markers hold ("提交更新缓存数据事务错误, %v").
  void TriggerUpdate(const ctx::Context& c, std::string_view project, std::string_view id, const json::object& user);

  // Forgets the user: its process entry, and in one MULTI/EXEC its document and marker
  // and, when the stored document is readable, its index entries and the process lists
  // of its departments. A user never stored is no error. Fails with "查询数据错误, %v"
  // when Redis cannot be read, "提交删除缓存数据事务错误, %v" when the transaction fails.
  void TriggerDelete(const ctx::Context& c, std::string_view project, std::string_view id);

 private:
  std::vector<json::object> QueryUsers(const ctx::Context& c, std::string_view project, std::string_view key,
                                       std::string_view value);

  Sources sources_;
  ProcessTable<Document> users_;
  ProcessTable<UserList> departments_;
};

}  // namespace cache
