/*
 * Adapts the etcd client to the connection interface of the configuration load: the installed
 * factory dials through NewConn, whose errors reach the loader.
 */
#include "lib/etcd/config_conn.h"

#include <memory>

#include "lib/config/scan.h"
#include "lib/etcd/client.h"

namespace etcd {

namespace {

class ConfigConn : public config::EtcdConn {
 public:
  explicit ConfigConn(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  config::KeyValues GetPrefix(const std::string& prefix) override {
    config::KeyValues out;
    // The loop keeps the temporary result alive, so its texts can be moved out.
    for (auto& kv : client_->Range(prefix, true).kvs) out.emplace_back(std::move(kv.key), std::move(kv.value));
    return out;
  }
  void Close() override { client_->Close(); }

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace

void InstallConfigConnection() {
  config::SetEtcdConnFactory([](const settings::Etcd& settings) -> std::unique_ptr<config::EtcdConn> {
    return std::make_unique<ConfigConn>(NewConn(settings));
  });
}

}  // namespace etcd
