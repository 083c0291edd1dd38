/*
 * Builds the key pair from the settings and hands it through the logic to the handler behind the
 * route table. A mismatched public key throws out of NewModule, whereas an unusable private key is
 * only logged and the module still starts.
 */
#include "core/crypto/module.h"

#include "core/crypto/settings.h"
#include "core/frame/module/route_table_module.h"
#include "lib/log/logger.h"

namespace crypto {

std::shared_ptr<frame::Module> NewModule(frame::Graph& graph) {
  const settings::Crypto& s = graph.Section<settings::Crypto>("Crypto");
  auto keys = std::make_shared<const logic::KeyPair>(logic::KeyPair::FromSettings(s.sm2_private_key, s.sm2_public_key));
  if (!keys->KeyFailure().empty()) {
    // The reason only: the key itself is a secret.
    logger::Errorf("Crypto.SM2PrivateKey不可用,解密将失败: %s", keys->KeyFailure());
  }
  auto crypto = std::make_shared<const logic::Crypto>(std::move(keys));
  return std::make_shared<frame::RouteTableModule<handler::Crypto>>(
      std::make_shared<const handler::Crypto>(std::move(crypto)), Routes());
}

}  // namespace crypto
