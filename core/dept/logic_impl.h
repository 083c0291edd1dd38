// The department logic behind the faces of logic.h, as the department fronts call it:
// writes with their rights, id, name and loop checks, id changes, deletions that hand the
// children on, the cache drops; the scoped reads and the department list query.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dept/logic.h"
#include "lib/db/query_option.h"

namespace dept::store {
class Store;
}

namespace dept::logic {

struct Caller {
  std::string user_id;
  // "service" only for a caller verified as the service itself (in-process callers pass
  // it too); "user" otherwise.
  std::string request_type = "user";
};

struct DeptList {
  int64_t count = 0;
  std::vector<json::object> depts;
};

// The departments that records of a department-type model hold in its department field,
// as the table-data permissions read them (bound by the service's start-up).
class RecordDepartments {
 public:
  virtual ~RecordDepartments() = default;
  // The model's document; none when the project has no such model. Read failures throw.
  virtual std::optional<json::object> Model(const ctx::Context& c, const std::string& project,
                                            const std::string& model_id) const = 0;
  // The distinct department ids the records `ids` hold; empty, without a read, when the
  // model has no department field. Read failures throw.
  virtual std::vector<std::string> Departments(const ctx::Context& c, const std::string& project,
                                               const json::array& ids, const json::object& model) const = 0;
};

struct Deps {
  std::shared_ptr<const store::Store> store;
  std::string root_user;
  // Resolves "tableDataId" conditions; null: such a condition answers 400.
  std::shared_ptr<const RecordDepartments> records;
};

class Depts final : public DeptReads {
 public:
  explicit Depts(Deps deps);

  // Writes need the root user or an administrator (else 401 ErrNoPerm before anything is
  // read), or the request type "service". A parent that is the department itself or lies
  // below it is 400/codes::kLoop; a parent naming no department is stored as given.
  //
  // Completes `doc` (a new id when it has none) and stores it with its listed "users".
  std::string Create(const ctx::Context& c, const std::string& project, const Caller& caller, json::object* doc);
  void Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              json::object doc);
  void Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
               json::object doc);
  // Gives the department the change document's "id"; its links and children follow.
  void Change(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              const json::object& change);
  // Deletes the department; its children move below `heir` (top level when empty), which
  // may be neither the department nor one below it.
  void Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              const std::string& heir);

  json::object Get(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                   const std::string& id) const override;
  // The departments matching the option within the caller's scope; the option's filter
  // and projection are rewritten in place. A form the rewrites refuse, or a key that
  // names no column of "dept", is 400 before anything is read.
  DeptList Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                 db::QueryOption* option) const;
  // {"data": the ids and every department below them}.
  json::object RecursionFindDept(const ctx::Context& c, const std::string& project,
                                 const std::vector<std::string>& ids) const;

 private:
  bool Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  void RequireWriter(const ctx::Context& c, const std::string& project, const Caller& caller) const;
  // 400/codes::kLoop when `parent` is `id` or lies below it.
  void CheckPlace(const ctx::Context& c, const std::string& project, const std::string& id,
                  const std::string& parent) const;
  void Write(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
             json::object doc, bool replace);

  Deps deps_;
};

}  // namespace dept::logic
