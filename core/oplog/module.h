// The operation-log writer as a module of the start order ("操作日志写入"), after the SQL
// client and the message queue and before every domain that logs: offers the log's store
// (`oplog::logic::Log`) and the one writer (`oplog::logic::Writer`) that the model, user,
// role and login domains write their entries through, and the log of whole operations
// (`oplog::logic::AuditLog`) that exports, backups, archive runs and recoveries use.
#pragma once

#include <memory>

#include "core/frame/module/module.h"

namespace oplog {

namespace logic {
struct Relations;
}

// Where the entries' warnings and flows come from, of the modules before.
logic::Relations RelationsOf(const frame::Graph& graph);

std::shared_ptr<frame::Module> NewWriterModule(frame::Graph& graph);

}  // namespace oplog
