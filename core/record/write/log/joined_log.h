// The log entry of one record write, joined to the write's own transaction.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class SimpleClient;
}
namespace oplog::logic {
class TransactedEntry;
}

namespace record::write::logic {

// A change log of one record write.
struct ChangeLog {
  std::string message;  // also the log type
  std::string action;   // "add" or "edit"
  const json::object* data = nullptr;
  const json::object* old_data = nullptr;
};

// The log entry of one record write, made before the write so that it rides the write's
// own transaction through `step` (WriteInput::joined); no entry when nothing logs.
struct JoinedLog {
  JoinedLog();
  JoinedLog(JoinedLog&&) noexcept;
  ~JoinedLog();
  // The entry's own copy of the write's context: its announce may follow the answer.
  std::shared_ptr<const ctx::Context> context;
  std::unique_ptr<oplog::logic::TransactedEntry> entry;
  std::function<void(db::SimpleClient&)> step;
  // The step for the write's transaction: null when the entry stores nothing there, so that
  // a write that needs no transaction of its own runs without one.
  const std::function<void(db::SimpleClient&)>* joined() const;
};

}  // namespace record::write::logic
