/*
 * Gives a test a complete set of platform services that talk to fakes at fixed addresses. A pick
 * connects first and then hands out the service's cached gRPC channel, while REST requests go
 * through CurlRest, which merges headers and may draw on the shared token source. Failure switches
 * sit behind each object's mutex, so a test can flip them between calls. LoopbackServices owns the
 * services and the token source, and the client::Services it returns points into it, so it must
 * outlive its users.
 */
#include "platform/testing/loopback_services.h"

#include <grpcpp/grpcpp.h>

#include <stdexcept>

#include "lib/errors/response_error.h"
#include "lib/grpc/call.h"
#include "lib/testing/http_client.h"
#include "platform/api/apierrors.h"
#include "platform/api/apitransport.h"

namespace platform::fakes {

// REST over libcurl to the one HTTP address, with the client's headers: the context's
// transport headers, "Request-Type: service" and the service token unless the request
// carries its own "Authorization".
class LoopbackService::CurlRest : public client::RestClient {
 public:
  CurlRest(std::string address, client::TokenSource* token) : address_(std::move(address)), token_(token) {}

  // Later writes to the map win: a request header replaces a context header of the same name, and
  // neither can change "Request-Type".
  std::string Do(const ctx::Context& c, const client::RestRequest& request) override {
    std::map<std::string, std::string> headers;
    if (auto transport = apitransport::FromClientContext(c)) headers = transport->req_header;
    for (const auto& [name, value] : request.headers) headers[name] = value;
    headers["Request-Type"] = "service";
    // An "Authorization" from the context's transport headers also counts here, and then the token
    // source is not called.
    if (headers.count("Authorization") == 0) headers["Authorization"] = "Bearer " + token_->Token();
    if (!request.body.empty()) headers["Content-Type"] = "application/json";

    http_test::Options options;
    for (const auto& [name, value] : headers) options.headers.push_back(name + ": " + value);
    options.body = request.body;
    options.has_body = !request.body.empty();
    http_test::Reply reply = http_test::Fetch(request.method, "http://" + address_ + request.path, options);
    if (!reply.error.empty()) throw std::runtime_error(reply.error);
    // A 204 returns its body, while a 302 or 404 becomes the API error parsed from the reply.
    if (reply.status < 200 || reply.status > 299) throw apierrors::ParseBody(static_cast<int>(reply.status), reply.body);
    return reply.body;
  }

 private:
  std::string address_;
  client::TokenSource* token_;
};

LoopbackService::LoopbackService(std::string name, std::string grpc_address, std::string http_address,
                                 client::TokenSource* token, std::chrono::seconds timeout)
    : name_(std::move(name)),
      grpc_address_(std::move(grpc_address)),
      timeout_(timeout),
      rest_(std::make_unique<CurlRest>(std::move(http_address), token)) {}

// Defined here because destroying rest_ needs the complete CurlRest, which the header only
// declares.
LoopbackService::~LoopbackService() = default;

// With a channel cached this returns without counting. Two failed attempts and one success leave
// connects_ at 3, and later picks keep it there.
void LoopbackService::Connect() {
  std::lock_guard<std::mutex> lock(mu_);
  if (channel_) return;
  ++connects_;
  if (connect_failure_) throw apierrors::NewMsg("grpc.Dial error: %s", *connect_failure_);
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(rpc::kMaxMessageBytes);
  args.SetMaxSendMessageSize(rpc::kMaxMessageBytes);
  // gRPC connects lazily, so this succeeds even when nothing listens at the address.
  channel_ = grpc::CreateCustomChannel(grpc_address_, grpc::InsecureChannelCredentials(), args);
}

std::shared_ptr<grpc::Channel> LoopbackService::PickChannel() {
  // Must run before the lock below, since Connect takes the same non-recursive mutex.
  Connect();
  std::lock_guard<std::mutex> lock(mu_);
  if (no_instance_) throw std::runtime_error("no available instance of service " + name_);
  ++picks_;
  return channel_;
}

client::RestClient& LoopbackService::Rest() {
  std::lock_guard<std::mutex> lock(mu_);
  // Checked only when the client is fetched; a reference obtained earlier keeps working.
  if (rest_failure_) throw apierrors::NewMsg("rest error: %s", *rest_failure_);
  return *rest_;
}

void LoopbackService::FailRest(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mu_);
  rest_failure_ = std::move(text);
}

void LoopbackService::FailConnect(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mu_);
  connect_failure_ = std::move(text);
  // Connect returns early while a channel is cached, so without this reset the failure would never
  // show.
  if (connect_failure_) channel_.reset();
}

void LoopbackService::SetNoInstance(bool none) {
  std::lock_guard<std::mutex> lock(mu_);
  no_instance_ = none;
}

std::string FixedTokenSource::Token() {
  // Counted before the failure check, so calls_ includes calls that throw.
  ++calls_;
  std::lock_guard<std::mutex> lock(mu_);
  if (failure_) throw apierrors::Msg(*failure_);
  return token_;
}

void FixedTokenSource::Fail(std::optional<std::string> message) {
  std::lock_guard<std::mutex> lock(mu_);
  failure_ = std::move(message);
}

LoopbackServices::LoopbackServices(const std::string& grpc_address, const std::string& http_address,
                                   std::chrono::seconds timeout, std::string token)
    : token_(std::move(token)) {
  auto make = [&](const char* name) {
    // The heap allocation keeps each service's address stable when the vector grows, so pointers
    // already stored in services_ remain valid.
    owned_.push_back(std::make_unique<LoopbackService>(name, grpc_address, http_address, &token_, timeout));
    return owned_.back().get();
  };
  services_.vsk = make("vsk");
  services_.core = make("core");
  services_.flow = make("flow");
  services_.warning = make("warning");
  services_.driver = make("driver");
  services_.data_service = make("data-service");
  services_.flow_engine = make("flow-engine");
  services_.report = make("report");
  services_.live = make("live");
  services_.algorithm = make("algorithm");
  services_.token = &token_;
}

// The match is exact: "flow-engine" is found, "flow_engine" throws.
LoopbackService& LoopbackServices::service(const std::string& name) {
  for (auto& s : owned_) {
    if (s->Name() == name) return *s;
  }
  throw std::out_of_range("no service " + name);
}

std::vector<LoopbackService*> LoopbackServices::all() {
  std::vector<LoopbackService*> out;
  for (auto& s : owned_) out.push_back(s.get());
  return out;
}

int LoopbackServices::TotalConnects() const {
  int n = 0;
  for (const auto& s : owned_) n += s->connects();
  return n;
}

int LoopbackServices::TotalPicks() const {
  int n = 0;
  for (const auto& s : owned_) n += s->picks();
  return n;
}

}  // namespace platform::fakes
