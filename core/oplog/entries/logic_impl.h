// The log's logic object behind `oplog::logic::Entries`, for the log's module and tests.
#pragma once

#include <memory>
#include <string>

#include "core/oplog/logic.h"

namespace role::logic {
class Role;
}
namespace permission::logic {
class TableData;
}

namespace oplog::logic {

struct EntriesDeps {
  std::shared_ptr<db::Client> db;
  std::shared_ptr<const Log> log;
  std::shared_ptr<const role::logic::Role> roles;                   // the administrator check
  std::shared_ptr<const permission::logic::TableData> permissions;  // data filters and login context
  std::string root_user;                                            // `UserName` of the Root settings
};

class LogEntries : public Entries {
 public:
  explicit LogEntries(EntriesDeps deps) : deps_(std::move(deps)) {}

  void Create(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
              const std::string& user_id, json::object& doc) const override;
  void Update(const ctx::Context& c, const std::string& project, const std::string& id,
              json::object doc) const override;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
               json::object doc) const override;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const override;

  bool IsRoot(const std::string& user_id) const { return !deps_.root_user.empty() && user_id == deps_.root_user; }
  // The root user or an administrator of the project.
  bool ReadsEverything(const ctx::Context& c, const std::string& project, const std::string& user_id) const;

 private:
  // Whether an ordinary user may read the entry: through a data filter of the user, a
  // table permission the entry needs, or an entry that names no record.
  bool Visible(const ctx::Context& c, const std::string& project, const std::string& user_id,
               const std::string& id) const;
  // The stored entry with its records; 400/120050015 "数据为空" when there is none.
  json::object Stored(const ctx::Context& c, const std::string& project, const std::string& id) const;

  EntriesDeps deps_;
};

}  // namespace oplog::logic
