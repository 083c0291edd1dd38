// Test helpers of the platform client: a registry kept in memory (for the cases etcd
// cannot be made to show, such as a discovery that fails once) and the fake services'
// instances and token answers.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include "api/api.pb.h"
#include "lib/errors/response_error.h"
#include "platform/client/registry.h"
#include "platform/testing/fake_grpc_server.h"
#include "vsk/vsk.grpc.pb.h"

namespace platform::client::testing {

class MemoryRegistry final : public Registry {
 public:
  std::unique_ptr<Resolver> Resolve(const std::string& name, std::chrono::seconds,
                                    InstancesChanged changed) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++resolves_;
    if (fail_next_ > 0) {
      --fail_next_;
      throw std::runtime_error("registry unreachable");
    }
    auto watch = std::make_shared<Watch>(Watch{name, std::move(changed)});
    watches_.push_back(watch);
    watch->changed(instances_[name]);
    return std::make_unique<WatchResolver>(this, watch);
  }

  void Set(const std::string& name, std::vector<Instance> instances) {
    std::lock_guard<std::mutex> lock(mu_);
    instances_[name] = std::move(instances);
    for (const auto& watch : watches_) {
      if (watch->name == name) watch->changed(instances_[name]);
    }
  }

  void FailNext(int times) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_next_ = times;
  }
  int resolves() {
    std::lock_guard<std::mutex> lock(mu_);
    return resolves_;
  }
  size_t open_watches() {
    std::lock_guard<std::mutex> lock(mu_);
    return watches_.size();
  }

 private:
  struct Watch {
    std::string name;
    InstancesChanged changed;
  };
  class WatchResolver final : public Resolver {
   public:
    WatchResolver(MemoryRegistry* registry, std::shared_ptr<Watch> watch) : registry_(registry), watch_(watch) {}
    void Close() override {
      std::lock_guard<std::mutex> lock(registry_->mu_);
      std::erase(registry_->watches_, watch_);
    }

   private:
    MemoryRegistry* registry_;
    std::shared_ptr<Watch> watch_;
  };

  std::mutex mu_;
  std::map<std::string, std::vector<Instance>> instances_;
  std::vector<std::shared_ptr<Watch>> watches_;
  int fail_next_ = 0;
  int resolves_ = 0;
};

// An instance of the fake at its gRPC address (and an HTTP endpoint nobody serves).
inline Instance InstanceOf(const fakes::FakeGrpcServer& server, std::map<std::string, std::string> metadata = {}) {
  return Instance{server.address(), "fake", "", std::move(metadata), {"http://127.0.0.1:1", "grpc://" + server.address()}};
}

// The token document of a token answer.
inline std::string TokenResult(const std::string& access_token, int64_t expires_at) {
  return "{\"tokenType\":\"Bearer\",\"expiresAt\":" + std::to_string(expires_at) + ",\"accessToken\":\"" +
         access_token + "\"}";
}

// A successful token answer.
inline fakes::Reply TokenReply(const std::string& access_token, int64_t expires_at,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  return fakes::Reply::Of(fakes::Response::Ok(TokenResult(access_token, expires_at))).After(delay);
}

// Scripts the fake to answer "/vsk.UserService/GetToken" with `name` as the reply's info,
// so that a test sees which instance a call reached.
inline void AnswerAs(fakes::FakeGrpcServer& server, const std::string& name) {
  fakes::Response named = fakes::Response::Ok();
  named.info = name;
  server.Script("/vsk.UserService/GetToken", fakes::Reply::Of(named));
}

// Which fake answered a "/vsk.UserService/GetToken" call made on the channel (AnswerAs).
inline std::string Answerer(const std::shared_ptr<grpc::Channel>& channel) {
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  api::TokenRequest request;
  api::Response reply;
  grpc::Status status = vsk::UserService::NewStub(channel)->GetToken(&call, request, &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();
  return reply.info();
}

// The message of the errors::ResponseError that `f` throws.
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e.message();
  }
  return "<no error>";
}

}  // namespace platform::client::testing
