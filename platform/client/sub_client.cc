#include "platform/client/sub_client.h"

#include <grpcpp/grpcpp.h>

#include <map>
#include <mutex>

#include "lib/config/print.h"
#include "lib/grpc/call.h"
#include "lib/log/logger.h"
#include "platform/api/apierrors.h"
#include "platform/client/instance_pool.h"
#include "platform/client/node_filter.h"

namespace platform::client {
namespace {

constexpr const char* kClosed = "the client is closed";

// A zero limit reaching a connection gives a minute; the root client never passes one.
std::chrono::seconds TimeLimit(const Config& config) {
  return std::chrono::seconds(config.timeout == 0 ? 60 : config.timeout);
}

// While an instance is away its channel dials once per pause (jittered by the library),
// from 0.1 s growing to 2 s, and calls fail at once meanwhile; the library's own cap of two
// minutes would keep a returned instance unused for that long. A connection that met its
// own socket fails the protocol's greeting and is dropped like any failed dial.
std::shared_ptr<grpc::Channel> Dial(const std::string& address) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(rpc::kMaxMessageBytes);
  args.SetMaxSendMessageSize(rpc::kMaxMessageBytes);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 2000);
  return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
}

}  // namespace

// The discovery watch of the service's gRPC endpoints and one channel per instance
// address, made on the first call that chooses it and let go when the instance goes.
class SubClient::GrpcConnection {
 public:
  GrpcConnection(const std::string& service, FilterMetadata filter, std::chrono::seconds timeout,
                 Registry& registry)
      : pool_(service, std::move(filter), "grpc") {
    resolver_ = registry.Resolve(service, timeout, [this](const std::vector<Instance>& instances) {
      KeepOnly(pool_.Update(instances));
    });
  }

  ~GrpcConnection() {
    if (resolver_) resolver_->Close();
  }

  std::shared_ptr<grpc::Channel> Pick(std::string_view method) {
    std::string address = pool_.Choose(method);
    std::lock_guard<std::mutex> lock(mu_);
    std::shared_ptr<grpc::Channel>& channel = channels_[address];
    if (!channel) channel = Dial(address);
    return channel;
  }

  // Ends discovery first, outside the channel lock: a last notification may be running.
  void Close() {
    std::unique_ptr<Resolver> resolver = std::move(resolver_);
    if (resolver) resolver->Close();
    std::lock_guard<std::mutex> lock(mu_);
    channels_.clear();  // calls in flight keep their channel until they end
  }

 private:
  void KeepOnly(const std::set<std::string>& addresses) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(channels_, [&](const auto& entry) { return addresses.count(entry.first) == 0; });
  }

  InstancePool pool_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<grpc::Channel>> channels_;
  std::unique_ptr<Resolver> resolver_;
};

SubClient::SubClient(std::string name, Config config, Registry& registry, RestMiddleware middleware)
    : name_(std::move(name)), config_(std::move(config)), timeout_(TimeLimit(config_)), registry_(registry),
      middleware_(std::move(middleware)) {}

SubClient::~SubClient() = default;

void SubClient::Connect() { Connection(); }

SubClient::GrpcConnection* SubClient::Connection() {
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (closed_) throw apierrors::NewMsg("grpc.Dial error: %s", kClosed);
    if (conn_) return conn_.get();
  }
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (closed_) throw apierrors::NewMsg("grpc.Dial error: %s", kClosed);
  if (conn_) return conn_.get();
  const std::string printed = config::FieldsText(config_);
  logger::Infof("%s grpc client cc, %s", name_, printed);
  logger::Infof("grpc create conn,serviceName: %s config: %s", name_, printed);
  try {
    conn_ = std::make_unique<GrpcConnection>(name_, FilterMetadataFor(config_, name_), timeout_, registry_);
  } catch (const std::exception& e) {
    throw apierrors::NewMsg("grpc.Dial error: %s", e);
  }
  return conn_.get();
}

std::shared_ptr<grpc::Channel> SubClient::PickChannel(std::string_view method) {
  return Connection()->Pick(method);
}

RestClient& SubClient::Rest() {
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    if (closed_) throw apierrors::NewMsg("rest error: %s", kClosed);
    if (rest_) return *rest_;
  }
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (closed_) throw apierrors::NewMsg("rest error: %s", kClosed);
  if (rest_) return *rest_;
  const std::string printed = config::FieldsText(config_);
  logger::Infof("%s http client createConn, %s", name_, printed);
  logger::Infof("http create conn,serviceName: %s config: %s", name_, printed);
  try {
    rest_ = std::make_unique<DiscoveredRestClient>(name_, FilterMetadataFor(config_, name_), timeout_, registry_,
                                                   middleware_);
  } catch (const std::exception& e) {
    throw apierrors::NewMsg("rest error: %s", e);
  }
  return *rest_;
}

void SubClient::ConnectAll() {
  Rest();
  Connect();
}

void SubClient::Close() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  closed_ = true;
  // What was made stays allocated until the sub-client goes, so a thread that got the
  // REST client or a channel just before keeps a valid object; it only stops following
  // the registry.
  if (rest_) {
    try {
      rest_->Close();
    } catch (const std::exception& e) {
      logger::Errorf("rest close error: %s", e);
    }
  }
  if (conn_) {
    try {
      conn_->Close();
    } catch (const std::exception& e) {
      logger::Errorf("grpc close error: %s", e);
    }
  }
}

}  // namespace platform::client
