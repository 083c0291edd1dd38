/*
 * Builds the platform client from layered settings and hands out its sub-clients. NewClient merges
 * the settings document into the process-wide tree and then completes the given settings from a
 * snapshot of that tree, so the merge has to come first. The sub-clients share one settings object
 * and one token middleware, which asks the token client for its token; the token client is in turn
 * handed the first two sub-clients.
 */
#include "platform/client/client.h"

#include <exception>
#include <stdexcept>

#include "lib/config/placeholders.h"
#include "lib/config/sources.h"
#include "lib/config/store.h"
#include "lib/format/sprintf.h"
#include "platform/client/credential.h"
#include "platform/client/settings_merge.h"

namespace platform::client {
namespace {

constexpr uint64_t kDefaultTimeoutSeconds = 120;

// Must be called from inside a catch block: throw_with_nested captures the exception being handled
// as the nested cause.
[[noreturn]] void Fail(const char* failure, const std::exception& cause) {
  std::throw_with_nested(std::runtime_error(format::Sprintf("%s, %s", failure, cause.what())));
}

// The platform settings document: the etcd keys under the prefix, then the environment
// (a later source wins per key), placeholders resolved over the merged whole.
config::Tree LoadDocument(config::EtcdConn& settings_store, const std::string& prefix) {
  try {
    config::Tree document = config::EtcdTree(settings_store.GetPrefix(prefix));
    config::MergeInto(document, config::LoadEnvSource(true));
    config::ResolvePlaceholders(document);
    return document;
  } catch (const std::exception& e) {
    Fail("加载配置中心错误", e);
  }
}

}  // namespace

// The member order matters: tokens_ is built from config_, and services_, whose middleware refers
// to tokens_, is destroyed before it.
Client::Client(Config config, Registry& registry) : config_(std::move(config)), tokens_(config_) {
  RestMiddleware middleware = TokenMiddleware(tokens_);
  for (size_t i = 0; i < kServiceNames.size(); ++i) {
    services_[i] = std::make_unique<SubClient>(kServiceNames[i], config_, registry, middleware);
    // At index 1 both "vsk" and "core" exist, so the token client can be given them. Reordering
    // kServiceNames would hand it other services.
    if (i == 1) tokens_.SetClient(services_[0].get(), services_[1].get());
  }
}

Client::~Client() = default;

SubClient& Client::service(const std::string& name) {
  for (size_t i = 0; i < kServiceNames.size(); ++i) {
    if (name == kServiceNames[i]) return *services_[i];
  }
  throw std::out_of_range("no platform service named " + name);
}

Services Client::services() {
  return Services{
      .vsk = &service("vsk"),
      .core = &service("core"),
      .flow = &service("flow"),
      .warning = &service("warning"),
      .driver = &service("driver"),
      .data_service = &service("data-service"),
      .flow_engine = &service("flow-engine"),
      .report = &service("report"),
      .live = &service("live"),
      .algorithm = &service("algorithm"),
      .token = &tokens_,
  };
}

void Client::Close() {
  for (auto& sub : services_) sub->Close();
}

std::unique_ptr<Client> NewClient(config::EtcdConn& settings_store, Registry& registry, Config given) {
  if (given.etcd_config.empty()) given.etcd_config = kDefaultEtcdConfig;
  config::Tree document = LoadDocument(settings_store, given.etcd_config);
  try {
    config::Store::Global().MergeKeepingMaps(document);
  } catch (const std::exception& e) {
    Fail("合并配置错误", e);
  }
  Config config = CompleteFromSection(given, config::Store::Global().Snapshot());
  // The default comes after the section has had its turn: a given 0 with a section value of 30
  // gives 30, and 120 applies when both leave it at 0.
  if (config.timeout == 0) config.timeout = kDefaultTimeoutSeconds;

  auto client = std::make_unique<Client>(std::move(config), registry);
  client->service("algorithm").ConnectAll();
  return client;
}

}  // namespace platform::client
