// The object graph: every long-lived object of the service, built once at start-up in
// dependency order, with the clean-up chain that closes the shared clients newest first.
#pragma once

#include <memory>

#include "lib/app/cleanup.h"

namespace redisdb {
class Client;
}
namespace db {
class Client;
}
namespace mq {
class MQ;
}
namespace router {
class Router;
}
namespace auth {
class JWTAuth;
namespace logic {
class Token;
}
}  // namespace auth
namespace cron {
class Scheduler;
}
namespace setting::store {
class Setting;
}

namespace app {

struct Injector {
  std::shared_ptr<redisdb::Client> redis;
  // The start-up token authority, held by the token checks and the token logic.
  std::shared_ptr<auth::JWTAuth> auth;
  std::shared_ptr<db::Client> db;
  // The process's job scheduler, running from its step until its clean-up.
  std::shared_ptr<cron::Scheduler> scheduler;
  std::shared_ptr<setting::store::Setting> setting_model;
  std::shared_ptr<mq::MQ> mq;
  // The HTTP route table, handed to the server frame; its request check is the gate.
  std::shared_ptr<router::Router> http_router;
  // The service token of the project "default", started once the servers serve.
  std::shared_ptr<auth::logic::Token> token_bll;
  // Further shared clients and the domain objects join here as their modules land.
};

// Builds the graph into `injector`. Steps that own a connection add their clean-up to
// `cleanup`; when a step throws, the caller's chain closes what was already built.
void BuildInjector(Injector& injector, CleanupChain& cleanup);

}  // namespace app
