// The model routes and the model gRPC service as the service builds them, for the tests:
// the modules of the start order from the route table to the model module over a real
// SQL engine and real Redis, served on loopback HTTP and gRPC, with callers holding real
// tokens.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/api.pb.h"
#include "core/app/config/config.h"
#include "core/app/modules.h"
#include "core/model/logic.h"
#include "core/model/store_test_support.h"
#include "core/router/grpc_router.h"
#include "core/router/router.h"
#include "lib/auth/token_authority.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"
#include "lib/http/app.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace model::testing {

class FrontTest : public StoreTest {
 protected:
  static constexpr const char* kRoot = "root";

  void SetUp() override {
    StoreTest::SetUp();
    if (!client_) return;
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    auto settings = std::make_shared<app::config::Config>();
    settings->app.root.user_name = kRoot;
    graph_ = std::make_unique<app::Graph>(settings);
    graph_->db = client_;
    graph_->redis = redis_;
    auth::Options o;
    o.signing_key = "model-front-key";
    tokens_ = std::make_shared<auth::JWTAuth>(nullptr, o);
    graph_->token_authority = tokens_;
    // The service's own start order, without the modules these routes do not reach.
    static const std::set<std::string> kUsed = {"路由", "设置", "模型存储", "角色", "用户", "数据权限", "模型"};
    std::vector<app::ModuleEntry> order;
    for (const auto& entry : app::StartOrder()) {
      if (kUsed.count(entry.name) != 0) order.push_back(entry);
    }
    modules_ = app::BuildModules(order, *graph_, cleanup_);
    app::RegisterRoutes(modules_, *graph_->router);
    app::RegisterProviders(modules_, *graph_->grpc_router);
    models_ = graph_->Use<logic::TableSchema>();
    store_ = graph_->Use<store::TableSchema>();  // the saves of the tests share the service's caches

    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    hs.server.grpc.host = "127.0.0.1";
    hs.locale_dir = std::string(getenv("CORE_SOURCE_DIR") ? getenv("CORE_SOURCE_DIR") : ".") + "/locales";
    http_ = std::make_unique<http_test::EngineServer>(http::BuildEngine(hs, http::Http{graph_->router, {}}, nullptr));
    grpc_ = rpc::InitGrpcServer(hs, rpc::Grpc{graph_->grpc_router, {}}, nullptr);
    grpc_->Start();
    channel_ = rpc_test::Dial(grpc_->address());
    stub_ = core::TableSchemaService::NewStub(channel_);
  }

  void TearDown() override {
    stub_.reset();
    channel_.reset();
    if (grpc_) grpc_->Stop();
    grpc_.reset();
    http_.reset();
    modules_.clear();
    cleanup_.Run();
    StoreTest::TearDown();
  }

  // A project token of the test's project for the user.
  std::string TokenOf(const std::string& user) const {
    return tokens_->GenerateToken({"project"}, project_, user).GetAccessToken();
  }

  // One HTTP call; `token` empty sends none.
  http_test::Reply Call(const std::string& method, const std::string& path, std::string body = {},
                        const std::string& token = {}, std::vector<std::string> headers = {}) {
    http_test::Options o;
    o.headers = std::move(headers);
    o.headers.push_back("x-request-project: " + project_);
    o.headers.push_back("Content-Type: application/json");
    if (!token.empty()) o.headers.push_back("Authorization: Bearer " + token);
    o.body = std::move(body);
    o.has_body = !o.body.empty();
    return http_test::Fetch(method, http_->Url(path), o);
  }
  http_test::Reply AsRoot(const std::string& method, const std::string& path, std::string body = {}) {
    return Call(method, path, std::move(body), TokenOf(kRoot));
  }

  // The metadata of a caller of the gRPC service.
  rpc_test::Metadata Meta(const std::string& token, const std::string& project) const {
    rpc_test::Metadata md;
    if (!token.empty()) md.emplace("authorization", token);
    if (!project.empty()) md.emplace("x-request-project", project);
    return md;
  }
  rpc_test::Metadata RootMeta() const { return Meta(TokenOf(kRoot), project_); }

  template <class Request, class Method>
  api::Response Rpc(Method method, const Request& request, const rpc_test::Metadata& md) {
    api::Response reply;
    grpc::Status status = rpc_test::Call(*stub_, method, request, reply, md);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }

  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<auth::JWTAuth> tokens_;
  std::unique_ptr<app::Graph> graph_;
  app::CleanupChain cleanup_;
  std::vector<std::shared_ptr<app::Module>> modules_;
  std::shared_ptr<logic::TableSchema> models_;
  std::unique_ptr<http_test::EngineServer> http_;
  std::unique_ptr<rpc::GrpcServer> grpc_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<core::TableSchemaService::Stub> stub_;
};

}  // namespace model::testing
