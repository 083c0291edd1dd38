/*
 * Defines JoinedLog's special members where the entry's type is complete, which its unique_ptr
 * needs to destroy it.
 */
#include "core/record/write/log/joined_log.h"

#include "core/oplog/face/writer.h"

namespace record::write::logic {

JoinedLog::JoinedLog() = default;
JoinedLog::JoinedLog(JoinedLog&&) noexcept = default;
JoinedLog::~JoinedLog() = default;

const std::function<void(db::SimpleClient&)>* JoinedLog::joined() const {
  return entry && entry->OnTransaction() ? &step : nullptr;
}

}  // namespace record::write::logic
