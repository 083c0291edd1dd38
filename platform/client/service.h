// What the remote operations need of the platform client: one connection per remote
// service, found by discovery and made on first use, and the client's own access token.
// The root client (client.h) owns one Service per platform service and one TokenSource.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.h"

namespace grpc {
class Channel;
}

namespace platform::client {

// A REST request to a service's HTTP endpoint; `path` is absolute ("/core/t/schema").
struct RestRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;
  std::string body;    // sent as is; empty sends none
  std::map<std::string, std::string> headers;
};

class RestClient {
 public:
  virtual ~RestClient() = default;
  // Sends the request to an instance chosen for this request, with the client's token
  // middleware applied, and answers the body of a 2xx reply. Any other status throws the
  // error the other service described (its body decoded as the platform's error body,
  // with the HTTP status); no instance or a transport failure throws its own error.
  virtual std::string Do(const ctx::Context& c, const RestRequest& request) = 0;
};

class Service {
 public:
  virtual ~Service() = default;

  // The discovery name ("core", "vsk", "flow", ...).
  virtual const std::string& Name() const = 0;

  // Sets the service's connection up on first use (its discovery watch); later calls
  // return at once. Throws errors::ResponseError "grpc.Dial error: %s"; a failure leaves
  // the service unconnected, so the next use tries again. Never waits for an instance.
  virtual void Connect() = 0;

  // The channel of the instance chosen for one call (round robin over the instances the
  // node filter keeps). Connects first when needed. Throws a plain error saying that no
  // instance is available when the filter keeps none.
  virtual std::shared_ptr<grpc::Channel> PickChannel() = 0;
  // The same for a call of `method` (its full name, "/core.LogService/Create"), which the
  // choice names in its log line.
  virtual std::shared_ptr<grpc::Channel> PickChannel(std::string_view method) { return PickChannel(); }

  // The REST client over the instances' HTTP endpoints, made on first use.
  // Throws errors::ResponseError "rest error: %s" when it cannot be made.
  virtual RestClient& Rest() = 0;

  // Time limit of each unary call (streams have none).
  virtual std::chrono::seconds Timeout() const = 0;
};

// The client's own access token, fetched with its access and secret key and kept until it
// expires. Throws the token client's errors::ResponseError.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual std::string Token() = 0;
};

// The services by their root-client field, for the operations.
struct Services {
  Service* vsk = nullptr;
  Service* core = nullptr;
  Service* flow = nullptr;
  Service* warning = nullptr;
  Service* driver = nullptr;
  Service* data_service = nullptr;
  Service* flow_engine = nullptr;
  Service* report = nullptr;
  Service* live = nullptr;
  Service* algorithm = nullptr;
  TokenSource* token = nullptr;
};

}  // namespace platform::client
