#pragma once

#include "lib/context/context.h"
#include "lib/log/logger.h"

namespace logger {

// The record fields a context carries, in their fixed order: trace_id, user_id, tag,
// stack, traceId, spanId, logType and service, module, projectId, key, group. Each is
// added only when it has a value; `syslog` names the service and project when the
// context does not.
Fields ContextFields(const ctx::Context& c, const settings::Syslog& syslog);

// The full detail of an error: its text and, when it has one, its stack.
std::string ErrorDetail(const std::exception_ptr& error);

}  // namespace logger
