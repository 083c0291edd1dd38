// "lock": a browser that shows a document views it, takes its edit lock and gives it back
// over one session; its end (a close, or a peer gone silent) releases every lock it holds.
#pragma once

#include <memory>
#include <string>

#include "core/realtime/sessions/session.h"

namespace realtime::locks {
class DocLocks;
}

namespace realtime::sessions {

inline constexpr std::string_view kKeepAliveText = "client send keeplive message!";

// Serves the session from its first request (the subscription document).
void OpenLockSession(std::shared_ptr<http::PushChannel> channel, const Caller& caller, const std::string& document,
                     std::shared_ptr<locks::DocLocks> locks);

}  // namespace realtime::sessions
