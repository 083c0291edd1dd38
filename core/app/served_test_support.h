// Some modules of the start order served on loopback HTTP and gRPC for the tests of a
// domain's fronts: the graph over the given clients, the frame's HTTP token check, and a
// token authority that issues the callers' tokens. Built in served_test_support.cc, once
// for every test program; a test that changes the settings includes core/app/config.h.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/app/modules.h"
#include "lib/http/test_server.h"

namespace auth {
class JWTAuth;
class SessionMarks;
class Storer;
}  // namespace auth
namespace db {
class Client;
}
namespace grpc {
class Channel;
}
namespace mq {
class MQ;
}
namespace redisdb {
class Client;
}
namespace rpc {
class GrpcServer;
}

namespace app {
namespace config {
struct Config;
}

namespace testing {

struct ServedModules {
  // `names`: the entries of the start order to build, in its order; `root` the root user;
  // `configure` may change the other settings before the modules are built; `blacklist`, when
  // given, makes the tokens revocable (a logout then refuses them); `sessions`, when given,
  // ends a user's tokens at his mark (a disabling, a password change).
  ServedModules(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis, std::shared_ptr<mq::MQ> mq,
                const std::set<std::string>& names, const std::string& root = "root",
                const std::function<void(config::Config&)>& configure = nullptr,
                std::shared_ptr<auth::Storer> blacklist = nullptr,
                std::shared_ptr<const auth::SessionMarks> sessions = nullptr);
  ~ServedModules();
  ServedModules(const ServedModules&) = delete;
  ServedModules& operator=(const ServedModules&) = delete;

  // A project token of the project for the user.
  std::string TokenOf(const std::string& project, const std::string& user) const;

  std::shared_ptr<auth::JWTAuth> tokens;
  std::unique_ptr<frame::Graph> graph;
  CleanupChain cleanup;
  std::vector<std::shared_ptr<frame::Module>> modules;
  std::unique_ptr<http_test::EngineServer> http;
  std::unique_ptr<rpc::GrpcServer> grpc;
  std::shared_ptr<grpc::Channel> channel;
};

}  // namespace testing
}  // namespace app
