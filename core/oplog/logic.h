// The operation log as the other domains write it: the count limit and level settings
// every writer asks first, and the store of one entry under the project's save rule.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace oplog::logic {

// True when the settings' log.logCountLimit.maxCount is not 0 and table "log" holds at
// least that many rows. Read and decoding failures throw.
bool CheckIsMaxLog(const ctx::Context& c, std::string_view project, db::Client& db);

// The name of the first level of log.logLevel whose logType maps `type` to true; empty
// when none does. Read and decoding failures throw.
std::string GetLogLevelByType(const ctx::Context& c, std::string_view project, std::string_view type,
                              db::Client& db);

class Log {
 public:
  virtual ~Log() = default;
  // Stores the entry (a new object id when it has none) unless the settings' logSaveRule
  // maps its type to false; then nothing is stored and nothing fails. No row: 400/120050015.
  virtual void Create(const ctx::Context& c, std::string_view project, entity::Row* row) const = 0;
  // The stored entry as a document with its acting and operated users filled in; none
  // when there is no such entry.
  virtual std::optional<json::object> Get(const ctx::Context& c, std::string_view project,
                                          std::string_view id) const = 0;
};

std::shared_ptr<Log> NewLog(std::shared_ptr<db::Client> db);

}  // namespace oplog::logic
