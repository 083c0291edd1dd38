// The object graph: every long-lived object of the service, built once at start-up in
// dependency order, with the clean-up chain that closes the shared clients newest first.
#pragma once

#include <memory>

#include "core/model/module.h"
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

namespace app {

struct Injector {
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<db::Client> db;
  std::shared_ptr<mq::MQ> mq;
  // The HTTP route table, handed to the server frame.
  std::shared_ptr<router::Router> http_router;
  // The model store and the layout caches it shares with the record access.
  model::Module model;
  // Further shared clients and the domain objects join here as their modules land.
};

// Builds the graph into `injector`. Steps that own a connection add their clean-up to
// `cleanup`; when a step throws, the caller's chain closes what was already built.
void BuildInjector(Injector& injector, CleanupChain& cleanup);

}  // namespace app
