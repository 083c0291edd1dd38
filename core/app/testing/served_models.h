// The model routes and the model gRPC service as the service builds them, for tests and
// benchmarks: the start order's own modules from the route table to the model module over
// a given SQL client and Redis, served on loopback HTTP and gRPC, with a token authority
// that issues the callers' tokens.
#pragma once

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/app/modules.h"
#include "core/core.grpc.pb.h"
#include "core/model/logic_impl.h"
#include "core/model/store/store.h"
#include "core/router/grpc_router.h"
#include "core/router/router.h"
#include "core/router/test_support.h"
#include "lib/auth/token_authority.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"

namespace model::testing {

struct ServedModels {
  ServedModels(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis, const std::string& root_user) {
    auto settings = std::make_shared<app::config::Config>();
    settings->app.root.user_name = root_user;
    graph = std::make_unique<frame::Graph>(settings);
    graph->db = std::move(db);
    graph->redis = std::move(redis);
    auth::Options o;
    o.signing_key = "served-models-key";
    tokens = std::make_shared<auth::JWTAuth>(nullptr, o);
    graph->token_authority = tokens;
    // The service's own start order, without the modules these routes do not reach.
    static const std::set<std::string> kUsed = {"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户", "角色", "数据权限", "模型"};
    modules = frame::BuildModules(app::StartOrderOf(kUsed), *graph, cleanup);
    // The caller kinds are the six-caller table's (core/app/access_test.cc): here every
    // caller passes the frame and meets the handlers' own checks.
    graph->router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    graph->router->SetRequestCheck(router::PassEveryRequest);
    graph->grpc_router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    app::RegisterRoutes(modules, *graph->router);
    app::RegisterProviders(modules, *graph->grpc_router);
    models = graph->Use<logic::TableSchema>();
    store = graph->Use<store::TableSchema>();

    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    hs.server.grpc.host = "127.0.0.1";
    const char* source = std::getenv("CORE_SOURCE_DIR");
    hs.locale_dir = std::string(source ? source : ".") + "/locales";
    http = std::make_unique<http_test::EngineServer>(http::BuildEngine(hs, http::Http{graph->router, {}}, nullptr));
    grpc = rpc::InitGrpcServer(hs, rpc::Grpc{graph->grpc_router, {}}, nullptr);
    grpc->Start();
    channel = rpc_test::Dial(grpc->address());
    stub = core::TableSchemaService::NewStub(channel);
  }
  ~ServedModels() {
    stub.reset();
    channel.reset();
    grpc->Stop();
    grpc.reset();
    http.reset();
    modules.clear();
    cleanup.Run();
  }
  ServedModels(const ServedModels&) = delete;
  ServedModels& operator=(const ServedModels&) = delete;

  // A project token of the project for the user.
  std::string TokenOf(const std::string& project, const std::string& user) const {
    return tokens->GenerateToken({"project"}, project, user).GetAccessToken();
  }

  std::shared_ptr<auth::JWTAuth> tokens;
  std::unique_ptr<frame::Graph> graph;
  app::CleanupChain cleanup;
  std::vector<std::shared_ptr<frame::Module>> modules;
  std::shared_ptr<logic::TableSchema> models;
  std::shared_ptr<store::TableSchema> store;
  std::unique_ptr<http_test::EngineServer> http;
  std::unique_ptr<rpc::GrpcServer> grpc;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<core::TableSchemaService::Stub> stub;
};

}  // namespace model::testing
