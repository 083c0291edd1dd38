// Test helpers of the platform client: a registry kept in memory (for the cases etcd
// cannot be made to show, such as a discovery that fails once) and a loopback gRPC server
// that issues tokens and tells which instance answered.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/api.pb.h"
#include "lib/errors/response_error.h"
#include "core/core.grpc.pb.h"
#include "platform/client/registry.h"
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

// The scripted answer of a token request.
struct TokenReply {
  bool status = true;
  std::string info = "ok", detail;
  std::string result;  // the JSON token document
  std::chrono::milliseconds delay{0};
};

// Both token issuers on 127.0.0.1:<free port>. Every reply's `info` names the server, so a
// test sees which instance answered a call.
class FakeIssuer {
 public:
  explicit FakeIssuer(std::string name) : tenant_(this), project_(this), name_(std::move(name)) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&tenant_);
    builder.RegisterService(&project_);
    server_ = builder.BuildAndStart();
    if (!server_ || port_ == 0) throw std::runtime_error("fake issuer cannot listen");
  }
  ~FakeIssuer() { server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5)); }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  Instance AsInstance(std::map<std::string, std::string> metadata = {}) const {
    return Instance{name_, "fake", "", std::move(metadata), {"http://127.0.0.1:1", "grpc://" + address()}};
  }

  void Script(TokenReply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    reply_ = std::move(reply);
  }
  int calls() const { return calls_.load(); }
  // The metadata of the last call (keys lower case).
  std::multimap<std::string, std::string> last_metadata() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_metadata_;
  }
  // "ak/sk" of the last token request.
  std::string last_keys() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_keys_;
  }
  std::vector<std::string> methods() {
    std::lock_guard<std::mutex> lock(mu_);
    return methods_;
  }

 private:
  grpc::Status Answer(grpc::ServerContext* context, const char* method, const api::TokenRequest& request,
                      api::Response* reply) {
    TokenReply scripted;
    {
      std::lock_guard<std::mutex> lock(mu_);
      scripted = reply_;
      methods_.push_back(method);
      last_keys_ = request.ak() + "/" + request.sk();
      last_metadata_.clear();
      for (const auto& [key, value] : context->client_metadata()) {
        last_metadata_.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
      }
    }
    ++calls_;
    if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
    reply->set_status(scripted.status);
    reply->set_info(scripted.status ? name_ : scripted.info);
    reply->set_detail(scripted.detail);
    reply->set_result(scripted.result);
    return grpc::Status::OK;
  }

  struct Tenant final : vsk::UserService::Service {
    explicit Tenant(FakeIssuer* owner) : owner(owner) {}
    grpc::Status GetToken(grpc::ServerContext* c, const api::TokenRequest* request, api::Response* reply) override {
      return owner->Answer(c, "/vsk.UserService/GetToken", *request, reply);
    }
    FakeIssuer* owner;
  };
  struct Project final : core::AppService::Service {
    explicit Project(FakeIssuer* owner) : owner(owner) {}
    grpc::Status GetToken(grpc::ServerContext* c, const api::TokenRequest* request, api::Response* reply) override {
      return owner->Answer(c, "/core.AppService/GetToken", *request, reply);
    }
    FakeIssuer* owner;
  };

  Tenant tenant_;
  Project project_;
  const std::string name_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::mutex mu_;
  TokenReply reply_;
  std::atomic<int> calls_{0};
  std::multimap<std::string, std::string> last_metadata_;
  std::vector<std::string> methods_;
  std::string last_keys_;
};

// The token document of a reply.
inline std::string TokenResult(const std::string& access_token, int64_t expires_at) {
  return "{\"tokenType\":\"Bearer\",\"expiresAt\":" + std::to_string(expires_at) + ",\"accessToken\":\"" +
         access_token + "\"}";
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
