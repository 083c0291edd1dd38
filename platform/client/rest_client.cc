/*
 * Sends REST requests to instances found by discovery. The resolver's callback feeds the pool, and
 * each Do picks an address from it, sends through one process-wide HTTP client and turns any
 * status outside 200 to 299 into an exception.
 */
#include "platform/client/rest_client.h"

#include "lib/http_client/client.h"
#include "platform/api/apierrors.h"

namespace platform::client {
namespace {

// One client for every service's REST requests: its pool keeps connections between them.
http_client::Client& SharedHttpClient() {
  static http_client::Client client;
  return client;
}

http_client::Response Send(const std::string& url, const RestRequest& request, std::chrono::seconds timeout) {
  http_client::Request sent;
  sent.method = request.method;
  sent.url = url;
  for (const auto& [name, value] : request.headers) sent.headers.emplace_back(name, value);
  sent.body = request.body;
  sent.timeout = timeout;
  return SharedHttpClient().Do(sent);
}

}  // namespace

DiscoveredRestClient::DiscoveredRestClient(const std::string& service, FilterMetadata filter,
                                           std::chrono::seconds timeout, Registry& registry,
                                           RestMiddleware middleware)
    : pool_(service, std::move(filter), "http"), timeout_(timeout), middleware_(std::move(middleware)) {
  // The callback already runs before Resolve returns, so it relies on pool_ being declared, and
  // thus constructed, ahead of resolver_.
  resolver_ = registry.Resolve(service, timeout, [this](const std::vector<Instance>& instances) {
    pool_.Update(instances);
  });
}

DiscoveredRestClient::~DiscoveredRestClient() {
  // The callback holds `this`, so following must end before the pool is destroyed.
  if (resolver_) resolver_->Close();
}

std::string DiscoveredRestClient::Do(const ctx::Context& c, const RestRequest& request) {
  // The middleware changes a copy, leaving the caller's request as it was.
  RestRequest sent = request;
  if (middleware_) middleware_(c, sent);
  const std::string address = pool_.Choose(sent.method + " " + sent.path);
  http_client::Response reply = Send("http://" + address + sent.path, sent, timeout_);
  if (reply.status < 200 || reply.status > 299) throw apierrors::ParseBody(static_cast<int>(reply.status), reply.body);
  return std::move(reply.body);
}

void DiscoveredRestClient::Close() {
  // Moved out first, so if closing throws, the destructor does not close it again.
  std::unique_ptr<Resolver> resolver = std::move(resolver_);
  if (resolver) resolver->Close();
}

}  // namespace platform::client
