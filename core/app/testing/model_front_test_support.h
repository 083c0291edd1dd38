// The model routes and the model gRPC service on every engine for the tests: the service's
// modules over the test engine and real Redis (served_models.h), with the calls of the
// callers holding real tokens.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/api.pb.h"
#include "core/app/testing/served_models.h"
#include "core/model/store/store_test_support.h"
#include "lib/grpc/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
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
    served_ = std::make_unique<ServedModels>(client_, redis_, kRoot);
    models_ = served_->models;
    tokens_ = served_->tokens;
    store_ = served_->store;  // the saves of the tests share the service's caches
  }

  void TearDown() override {
    served_.reset();
    StoreTest::TearDown();
  }

  std::string TokenOf(const std::string& user) const { return served_->TokenOf(project_, user); }

  // One HTTP call; `token` empty sends none.
  http_test::Reply Call(const std::string& method, const std::string& path, std::string body = {},
                        const std::string& token = {}, std::vector<std::string> headers = {}) {
    http_test::Options o;
    o.headers = std::move(headers);
    o.headers.push_back("x-request-project: " + project_);
    o.headers.push_back("Content-Type: application/json");
    if (!token.empty()) o.headers.push_back("Authorization: Bearer " + token);
    o.body = std::move(body);
    return http_test::Fetch(method, served_->http->Url(path), o);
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
    grpc::Status status = rpc_test::Call(*served_->stub, method, request, reply, md);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }

  std::shared_ptr<redisdb::Client> redis_;
  std::unique_ptr<ServedModels> served_;
  std::shared_ptr<logic::TableSchema> models_;
  std::shared_ptr<auth::JWTAuth> tokens_;
};

}  // namespace model::testing
