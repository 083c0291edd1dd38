// The platform client's service seam over fixed loopback addresses, for tests that reach
// the fakes without discovery: every service dials one gRPC address with a real channel
// and sends its REST requests to one HTTP address.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/client/service.h"

namespace platform::fakes {

class LoopbackService : public client::Service {
 public:
  LoopbackService(std::string name, std::string grpc_address, std::string http_address, client::TokenSource* token,
                  std::chrono::seconds timeout);
  ~LoopbackService() override;

  const std::string& Name() const override { return name_; }
  void Connect() override;
  std::shared_ptr<grpc::Channel> PickChannel() override;
  using client::Service::PickChannel;
  client::RestClient& Rest() override;
  std::chrono::seconds Timeout() const override { return timeout_; }

  // Later connects fail with "grpc.Dial error: <text>" until cleared (nullopt).
  void FailConnect(std::optional<std::string> text);
  // Later picks find no instance until cleared.
  void SetNoInstance(bool none);
  // Later REST uses fail with "rest error: <text>" until cleared.
  void FailRest(std::optional<std::string> text);

  int connects() const { return connects_; }  // attempts, failed ones included
  int picks() const { return picks_; }        // channels handed out

 private:
  class CurlRest;
  std::string name_;
  std::string grpc_address_;
  std::chrono::seconds timeout_;
  std::mutex mu_;
  std::shared_ptr<grpc::Channel> channel_;
  std::optional<std::string> connect_failure_;
  bool no_instance_ = false;
  std::optional<std::string> rest_failure_;
  std::atomic<int> connects_{0};
  std::atomic<int> picks_{0};
  std::unique_ptr<CurlRest> rest_;
};

// A fixed token, counted; or a failure thrown as the token client would.
class FixedTokenSource : public client::TokenSource {
 public:
  explicit FixedTokenSource(std::string token) : token_(std::move(token)) {}
  std::string Token() override;
  void Fail(std::optional<std::string> message);
  int calls() const { return calls_; }

 private:
  std::mutex mu_;
  std::string token_;
  std::optional<std::string> failure_;
  std::atomic<int> calls_{0};
};

// The ten services and the token over one gRPC and one HTTP address.
class LoopbackServices {
 public:
  LoopbackServices(const std::string& grpc_address, const std::string& http_address,
                   std::chrono::seconds timeout = std::chrono::seconds(30), std::string token = "service-token");

  client::Services services() const { return services_; }
  FixedTokenSource& token() { return token_; }
  // By discovery name ("core", "vsk", "flow-engine", ...).
  LoopbackService& service(const std::string& name);
  std::vector<LoopbackService*> all();
  int TotalConnects() const;
  int TotalPicks() const;

 private:
  FixedTokenSource token_;
  std::vector<std::unique_ptr<LoopbackService>> owned_;
  client::Services services_;
};

}  // namespace platform::fakes
