// The operation log as the other domains read and keep it: the count limit and level
// settings, the store of one entry under the project's save rule, the asset links of
// entries and the log's own logic. What a domain's change log hands the one writer is
// face/writer.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace platform::ops {
class Operations;
}
namespace setting::store {
class Dependency;
}

namespace oplog::logic {

// True when the settings' log.logCountLimit.maxCount is not 0 and table "log" holds at
// least that many rows. Read and decoding failures throw.
bool CheckIsMaxLog(const ctx::Context& c, std::string_view project, db::Client& db);

// The name of the first level of log.logLevel whose logType maps `type` to true; empty
// when none does. Read and decoding failures throw.
std::string GetLogLevelByType(const ctx::Context& c, std::string_view project, std::string_view type,
                              db::Client& db);

// The asset links of entries (table "node_log"): those of the given assets, and those of
// the given entries; no order, no paging; an empty list reads nothing. A failed read throws.
std::vector<entity::Row> QueryNodeLog(const ctx::Context& c, std::string_view project, db::Client& db,
                                      const std::vector<std::string>& node_ids);
std::vector<entity::Row> QueryNodeLogByLog(const ctx::Context& c, std::string_view project, db::Client& db,
                                           const std::vector<std::string>& log_ids);

class Log {
 public:
  virtual ~Log() = default;
  // Stores the entry (a new object id when it has none) unless the settings' logSaveRule maps its
  // type to false; then nothing is stored and nothing fails. No row: 400/frame::codes::kNoRow.
  virtual void Create(const ctx::Context& c, std::string_view project, entity::Row* row) const = 0;
  // The stored entry as a document with the records it names: its model and record, the acting and
  // confirming users (never their secrets), the warning, flow, dashboard and report; a record that
  // is gone reads as an empty one, a report that cannot be read as its id alone. None when there is
  // no such entry. A failed read throws; so does a failing warning
  // (400/frame::codes::kWarningsUnread) or flow service (400/oplog::codes::kFlowsUnread).
  virtual std::optional<json::object> Get(const ctx::Context& c, std::string_view project,
                                          std::string_view id) const = 0;
  // The document Get answers for the entry a row holds, its columns as stored (an entry
  // just inserted, say), without reading the entry again; its records are read as by Get,
  // with the same failures.
  virtual json::object Document(const ctx::Context& c, std::string_view project, entity::Row row) const = 0;
  // Document for an entry whose acting user the caller has read with ReadEntryUser (none
  // when there is no such user): that user is not read again. This form reads it.
  virtual json::object DocumentWithUser(const ctx::Context& c, std::string_view project, entity::Row row,
                                        const std::optional<entity::Row>& user) const;
};

// The acting user's row as an entry document carries it (a missing table reads as none).
// A failed read throws.
std::optional<entity::Row> ReadEntryUser(const ctx::Context& c, std::string_view project, db::Client& db,
                                         std::string_view id);

// Where the warnings and flows of entries come from. Either may be null: the warning and
// the flow of an entry then read as their id alone, as they do while the deployment's
// dependency document does not list the service.
struct Relations {
  std::shared_ptr<const setting::store::Dependency> dependency;
  std::shared_ptr<const platform::ops::Operations> platform;
};

// `table`: where Get reads (the archive copy "log_archive" for the archived entries); Create
// always stores into "log".
std::shared_ptr<Log> NewLog(std::shared_ptr<db::Client> db, Relations relations = {}, std::string table = "log");

// A page of the log as the list reads answer it.
struct LogList {
  int64_t count = 0;
  std::vector<json::object> entries;
};

// The log's logic: what the log routes and the remote log service call.
class Entries {
 public:
  virtual ~Entries() = default;
  // Fills the document's defaults in place (a new "id", the display names, the user, the
  // message, the address) and stores it under the count limit, the level and the save
  // rule. A limit reached or a type not saved stores nothing and is no failure.
  virtual void Create(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                      const std::string& user_id, json::object& doc) const = 0;
  // Writes the columns the document sets into the entry; a missing entry is no failure.
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      json::object doc) const = 0;
  // Writes every column (the stored time kept); a missing entry is 400/frame::codes::kNoRow.
  virtual void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       json::object doc) const = 0;
  // A missing entry is 400/frame::codes::kNoRow.
  virtual void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
  // The entry with its records when the user may see it; {} when not.
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                           const std::string& id) const = 0;
  // The entries the option selects among those the user may see, with the records the
  // option's projection names; a grouped option answers the grouped rows. The option is
  // rewritten in place. A condition, grouping or grouped projection that names no column
  // of the log, or a form the rewrites refuse, is 400 before the log is read.
  // Codes: frame::codes::kLoginContextFailed (the caller's context unread or its conditions
  // unusable), frame::codes::kDeptUsersUnread; the records named, frame::codes::kUsersUnread,
  // oplog::codes::kConfirmUsersUnread, frame::codes::kWarningsUnread, oplog::codes::kFlowsUnread,
  // frame::codes::kDashboardsUnread, frame::codes::kModelsUnread. QueryV2 answers the same.
  virtual LogList Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        db::QueryOption* option) const = 0;
  // The same selection without the latest-entry-per-value step ("distinct" passes to the
  // read as given); entries in the document form whose users carry their departments per
  // department-type model.
  virtual LogList QueryV2(const ctx::Context& c, const std::string& project, const std::string& user_id,
                          db::QueryOption* option) const = 0;
};

}  // namespace oplog::logic
