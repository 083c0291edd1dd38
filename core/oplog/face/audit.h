// The entry of a whole operation (a log export, a backup step, an archive or clean run, a
// media recovery): one routine for all of them, so that no such entry is lost.
//
// With the platform's credentials the entry goes to the platform's log service; when that
// call fails it is stored here instead, once, under the same id (a call that reached the
// service before failing cannot leave a second copy). Without credentials it is stored
// here as the log service stores it: the entry's user (else root), the message from the
// type, the level, the count limit and the save rule.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace oplog::logic {

class Log;

// Fills the entry's defaults in place (a new "id", the display names, `user_id` when the
// entry names no user, the message from the type, `remote_addr` when it has none) and
// stores it under the count limit, the level and the save rule. A limit reached or a type
// not saved stores nothing and is no failure; a failed read or store throws.
void CreateEntry(const ctx::Context& c, std::string_view project, db::Client& db, const Log& log,
                 const std::string& remote_addr, const std::string& user_id, json::object& doc);

class AuditLog {
 public:
  virtual ~AuditLog() = default;
  // Never throws: a failure to store the entry anywhere is logged with its type.
  virtual void Record(const ctx::Context& c, const std::string& project, json::object entry) const = 0;
};

// The platform's log service; throws when the call fails.
using RemoteLog = std::function<void(const ctx::Context& c, const std::string& project, const json::object& entry)>;

// `remote` empty: every entry is stored here.
std::shared_ptr<AuditLog> NewAuditLog(std::shared_ptr<db::Client> db, std::shared_ptr<const Log> log,
                                      std::string root_user, RemoteLog remote = nullptr);

}  // namespace oplog::logic
