// The log's own operations: create with its defaults, update, replace and delete for
// in-process callers and administrators, and the read of one entry within what its
// reader may see.

#include "core/frame/errors.h"
#include "core/oplog/entries/entries_store.h"
#include "core/oplog/entries/logic_impl.h"
#include "core/oplog/face/audit.h"
#include "core/role/logic.h"
#include "lib/db/client.h"
#include "lib/errors/response_error.h"
#include "lib/json/fields.h"

namespace oplog::logic {

// Carries out the single-entry operations by combining the dependencies: writes go to the store
// functions over `db`, while entries are read back through `log`. Replace, Delete and Get share
// Stored, which turns a missing entry into a 400. Get checks the reader's rights; the writing
// methods check none, so that is up to their callers. A null `audit` is filled in here from the
// same db, log and root user, so Export can call it without a check.
LogEntries::LogEntries(EntriesDeps deps) : deps_(std::move(deps)) {
  if (!deps_.audit) deps_.audit = NewAuditLog(deps_.db, deps_.log, deps_.root_user);
}

void LogEntries::Create(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                        const std::string& user_id, json::object& doc) const {
  CreateEntry(c, project, *deps_.db, *deps_.log, remote_addr, user_id, doc);
}

void LogEntries::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                        json::object doc) const {
  doc["id"] = id;
  store::UpdateEntry(c, project, *deps_.db, doc);
}

void LogEntries::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                         json::object doc) const {
  doc["id"] = id;
  const json::object stored = Stored(c, project, id);
  // The stored time wins over one in the new document, so a replacement cannot move the entry in
  // time; a stored entry without a time leaves the caller's.
  if (const json::value* time = stored.if_contains("time")) doc["time"] = *time;
  store::ReplaceEntry(c, project, *deps_.db, doc);
}

void LogEntries::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  // Called for its 400 on an unknown id; the entry it returns is dropped.
  Stored(c, project, id);
  store::DeleteEntry(c, project, *deps_.db, id);
}

json::object LogEntries::Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             const std::string& id) const {
  // A hidden entry gives an empty object and no error; an unknown id read by an administrator
  // gives the 400 from Stored.
  if (!ReadsEverything(c, project, user_id) && !Visible(c, project, user_id, id)) return {};
  return Stored(c, project, id);
}

bool LogEntries::ReadsEverything(const ctx::Context& c, const std::string& project,
                                 const std::string& user_id) const {
  if (IsRoot(user_id)) return true;
  const json::object answer = deps_.roles->AdminRoleCheck(c, project, user_id);
  // Anything but a boolean true, a missing "data" included, counts as no administrator.
  const json::value* admin = answer.if_contains("data");
  return admin && admin->is_bool() && admin->get_bool();
}

bool LogEntries::Visible(const ctx::Context& c, const std::string& project, const std::string& user_id,
                         const std::string& id) const {
  std::optional<json::array> alternatives = ReaderAlternatives(c, project, user_id);
  if (!alternatives) return false;
  return store::EntryMatches(c, project, *deps_.db, deps_.table, id, std::move(*alternatives));
}

json::object LogEntries::Stored(const ctx::Context& c, const std::string& project, const std::string& id) const {
  std::optional<json::object> entry = deps_.log->Get(c, project, id);
  if (!entry) throw errors::New400Response(frame::codes::kNoRow, "数据为空");
  return std::move(*entry);
}

}  // namespace oplog::logic
