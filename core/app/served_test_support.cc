/*
 * Builds a chosen part of the service over clients the test hands in and serves it on loopback
 * HTTP and gRPC. The constructor goes from settings to graph, modules, checks, routes and at last
 * the servers; the destructor takes that chain down from the client end. One token authority is
 * shared by the graph, the HTTP token check and TokenOf, so the tokens a test asks for are signed
 * with the key the served check uses.
 */
#include "core/app/served_test_support.h"

#include <cstdlib>

#include "core/app/config.h"
#include "core/frame/module/access.h"
#include "core/router/grpc_router.h"
#include "core/router/router.h"
#include "core/router/test_support.h"
#include "lib/auth/token_authority.h"
#include "lib/auth/token_check.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"

namespace app::testing {

ServedModules::ServedModules(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis,
                             std::shared_ptr<mq::MQ> mq, const std::set<std::string>& names, const std::string& root,
                             const std::function<void(config::Config&)>& configure,
                             std::shared_ptr<auth::Storer> blacklist,
                             std::shared_ptr<const auth::SessionMarks> sessions) {
  auto settings = std::make_shared<config::Config>();
  settings->app.root.user_name = root;
  // Runs before the graph takes the settings, so the modules are built with the changes. The token
  // check below still takes its root user from the `root` argument.
  if (configure) configure(*settings);
  graph = std::make_unique<frame::Graph>(settings);
  graph->db = std::move(db);
  graph->redis = std::move(redis);
  graph->mq = std::move(mq);
  auth::Options o;
  o.signing_key = "served-modules-key";
  tokens = std::make_shared<auth::JWTAuth>(std::move(blacklist), o, std::move(sessions));
  // The clients and this authority must be in the graph before BuildModules, which builds the
  // modules from it.
  graph->token_authority = tokens;
  modules = frame::BuildModules(StartOrderOf(names), *graph, cleanup);
  // These tests are about a domain's own rights; the frame's caller kinds have theirs in
  // core/app/access_test.cc. Without the session module nothing else would let a call pass.
  if (!graph->router->access_check()) graph->router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
  // A check that a built module has already set stays in force; only an empty place is filled.
  if (!graph->router->has_request_check()) graph->router->SetRequestCheck(router::PassEveryRequest);
  if (!graph->grpc_router->access_check()) graph->grpc_router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
  RegisterRoutes(modules, *graph->router);
  RegisterProviders(modules, *graph->grpc_router);

  http::Settings hs;
  hs.server_name = "core";
  hs.run_mode = "debug";
  hs.server.grpc.host = "127.0.0.1";
  const char* source = std::getenv("CORE_SOURCE_DIR");
  hs.locale_dir = std::string(source ? source : ".") + "/locales";
  // The frame's token check, which tells the service's own calls.
  const auth::TokenCheck check{tokens, root, {}, {}};
  http = std::make_unique<http_test::EngineServer>(
      http::BuildEngine(hs, http::Http{graph->router, {auth::HttpTokenMiddleware(check)}}, nullptr));
  grpc = rpc::InitGrpcServer(hs, rpc::Grpc{graph->grpc_router, {}}, nullptr);
  grpc->Start();
  channel = rpc_test::Dial(grpc->address());
}

ServedModules::~ServedModules() {
  // The client side closes first and both servers go before the modules whose routes they serve.
  // The cleanup chain filled by BuildModules runs last.
  channel.reset();
  grpc->Stop();
  grpc.reset();
  http.reset();
  modules.clear();
  cleanup.Run();
}

std::string ServedModules::TokenOf(const std::string& project, const std::string& user) const {
  return tokens->GenerateToken({"project"}, project, user).GetAccessToken();
}

}  // namespace app::testing
