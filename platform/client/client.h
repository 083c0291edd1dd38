// The root platform client: the one object through which the service reaches the
// platform's other services (and its own core services) by discovery, each call carrying
// the client's cached access token.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "lib/config/scan.h"
#include "platform/client/registry.h"
#include "platform/client/service.h"
#include "platform/client/settings.h"
#include "platform/client/sub_client.h"
#include "platform/client/token_client.h"

namespace platform::client {

// The etcd prefix of the platform settings document when the settings name none.
inline constexpr const char* kDefaultEtcdConfig = "/dovrin/config/pro.json";

class Client {
 public:
  // The discovery names of the sub-clients, in the order they are made and closed.
  static constexpr std::array<const char*, 10> kServiceNames = {
      "vsk", "core", "flow", "warning", "driver", "data-service", "flow-engine", "report", "live", "algorithm"};

  Client(Config config, Registry& registry);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The settings as completed at construction.
  const Config& config() const { return config_; }
  // The sub-clients and the token source, for the remote operations.
  Services services();
  SubClient& service(const std::string& name);
  // The client's current access token. Throws the token client's errors::ResponseError.
  std::string GetToken() { return tokens_.Token(); }
  TokenSource& tokens() { return tokens_; }

  // Closes the sub-clients in their order; failures are logged by each. Called once at
  // shutdown: later calls fail.
  void Close();

 private:
  const Config config_;
  TokenClient tokens_;
  std::array<std::unique_ptr<SubClient>, kServiceNames.size()> services_;
};

// Reads the platform settings document (every etcd key under the settings' `EtcdConfig`,
// "/dovrin/config/pro.json" when empty, below the process environment, placeholders
// resolved) once, merges it into the process-wide configuration tree, completes the
// settings from the tree's "App.API" (settings_merge.h), makes the token client and the
// ten sub-clients, and connects the algorithm service's at once (which does not wait for
// an instance). `settings_store` and `registry` are etcd's; the client never closes them.
//
// Throws std::runtime_error "加载配置中心错误, ...", "合并配置错误, ...", "复制配置错误, ..." or
// "复制结构配置错误, ..." (the cause nested), or the algorithm sub-client's own
// errors::ResponseError. What was merged into the tree stays there.
std::unique_ptr<Client> NewClient(config::EtcdConn& settings_store, Registry& registry, Config given);

}  // namespace platform::client
