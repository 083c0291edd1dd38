#include "core/crypto/module.h"

#include "core/app/config/config.h"
#include "lib/log/logger.h"

namespace crypto {

namespace {

class CryptoModule : public app::Module {
 public:
  explicit CryptoModule(std::shared_ptr<const handler::Crypto> handler) : handler_(std::move(handler)) {}
  void AddRoutes(http::RouterGroup& core) override { app::AddRouteTable(core, handler_, Routes()); }

 private:
  std::shared_ptr<const handler::Crypto> handler_;
};

}  // namespace

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  const settings::Crypto& s = graph.settings().crypto;
  auto keys = std::make_shared<const logic::KeyPair>(logic::KeyPair::FromSettings(s.sm2_private_key, s.sm2_public_key));
  if (!keys->KeyFailure().empty()) {
    // The reason only: the key itself is a secret.
    logger::Errorf("Crypto.SM2PrivateKey不可用,解密将失败: %s", keys->KeyFailure());
  }
  auto crypto = std::make_shared<const logic::Crypto>(std::move(keys));
  return std::make_shared<CryptoModule>(std::make_shared<const handler::Crypto>(std::move(crypto)));
}

}  // namespace crypto
