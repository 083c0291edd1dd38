// GET "/core/ws/:type": the opening of a subscription session. The caller is identified
// before the upgrade, on the request's thread (the token with the frame's access check for
// a user of the session's project, the administrator flag, the permission list); the
// error frames come after the upgrade in the order a session reports them, and a refused
// session is never entered in a registry. The first frame, where the type reads its
// document from one, is awaited on the connection's strand without a thread.
#pragma once

#include <memory>
#include <string>

#include "core/realtime/sessions/session.h"
#include "lib/http/handlers.h"
#include "lib/http/websocket.h"

namespace frame {
class AccessCheck;
}
namespace auth {
class Auther;
}
namespace db {
class Client;
}
namespace permission::logic {
class NodeFilters;
}
namespace realtime::locks {
class DocLocks;
}
namespace realtime::time {
class Ticker;
}

namespace realtime::sessions {

class TokenWatch;

struct OpeningDeps {
  std::shared_ptr<const frame::AccessCheck> access;
  std::shared_ptr<const auth::Auther> tokens;
  std::shared_ptr<db::Client> db;  // the administrator check
  std::shared_ptr<const permission::logic::NodeFilters> node_filters;
  std::string root_user;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<locks::DocLocks> locks;
  std::shared_ptr<TokenWatch> watch;
  std::shared_ptr<time::Ticker> ticker;
  SessionDeps session;
  http::WebSocketOptions options;
};

class Opening {
 public:
  explicit Opening(OpeningDeps deps) : d_(std::move(deps)) {}
  void Serve(http::Context& c) const;

 private:
  OpeningDeps d_;
};

}  // namespace realtime::sessions
