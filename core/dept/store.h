// The data access of departments: the tables "dept" and "user_dept", the walks of the
// tree a user's scope and a move check need, and the Redis entries a department change
// makes stale (the department's cache entry and the linked users' login contexts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kit/member_group.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace redisdb {
class Client;
}
namespace cache {
class ChangeNotices;
}

namespace dept::store {

struct DeptPage {
  int64_t count = 0;
  std::vector<entity::Row> rows;
};

// Rows are of entity::DeptSchemaNoStruct(); a department read with its parent carries the
// parent's document under carried["parentObj"], its members' ids under carried["userIds"]
// and their rows under related["users"].
class Store : public kit::MemberGroupWrites {
 public:

  // 400/120010004 for an id blank after trimming; 400/120010005 "编号[%s]已被占用" when it
  // differs from `old_id` and a department has it.
  virtual void CheckID(const ctx::Context& c, std::string_view project, std::string_view id,
                       std::string_view old_id) const = 0;
  // The department with its parent (an empty document when it has none), member ids and
  // users; an empty row when no department has the id.
  virtual entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  // The user's departments and every department below them, each once.
  virtual std::vector<std::string> GetFilterDeptIDs(const ctx::Context& c, std::string_view project,
                                                    std::string_view user_id) const = 0;
  // The department and every department below it, each once, also over a stored loop.
  virtual std::vector<std::string> Subtree(const ctx::Context& c, std::string_view project,
                                           std::string_view id) const = 0;
  // The department ids and every department below them, each once.
  virtual std::vector<std::string> Expand(const ctx::Context& c, std::string_view project,
                                          const std::vector<std::string>& ids) const = 0;
  virtual std::vector<entity::Row> QueryDeptUser(const ctx::Context& c, std::string_view project,
                                                 const std::vector<std::string>& user_ids) const = 0;
  virtual std::vector<entity::Row> QueryDeptUserByDept(const ctx::Context& c, std::string_view project,
                                                       const std::vector<std::string>& dept_ids) const = 0;
  // Departments by option. The projection always holds "id" and "name"; "parent.<field>"
  // attaches the parent's "id", "name" and the named fields (when "parent" itself is
  // read), "users" or "users.<field>" the members; "node" keys are dropped. One read per
  // page for the links, the parents and the users each.
  virtual DeptPage Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const = 0;
  virtual bool IsAdmin(const ctx::Context& c, std::string_view project, std::string_view user_id) const = 0;

  // The writes of a department with its links are kit::MemberGroupWrites'; these two
  // are transactions of the same kind.
  // The department, its links and its children's "parent" take the new id.
  virtual void ChangeWrap(const ctx::Context& c, std::string_view project, std::string_view id,
                          std::string_view new_id) const = 0;
  // Deletes the department and its links; its children's "parent" becomes `heir`.
  virtual void DeleteWrap(const ctx::Context& c, std::string_view project, std::string_view id,
                          std::string_view heir) const = 0;

  // Forgets the departments' cache entries and the login contexts of every user linked to
  // a department, whose data scope the tree decides. Failures are logged, not thrown.
  virtual void DropCached(const ctx::Context& c, std::string_view project,
                          const std::vector<std::string>& dept_ids) const = 0;
};

// A null Redis client drops no entry.
// Every committed write announces the project's acting users changed (kind "user") to
// `notices` (may be null) and over Redis.
std::shared_ptr<Store> NewStore(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis,
                                std::shared_ptr<cache::ChangeNotices> notices = nullptr);

}  // namespace dept::store
