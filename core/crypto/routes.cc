// The routes of "/core/crypto": the public key is public, a decryption needs a token of
// the project.
#include "core/crypto/module.h"

namespace crypto {

const app::RouteTable<handler::Crypto>& Routes() {
  using enum app::Access;
  using H = handler::Crypto;
  static const app::RouteTable<H> table = {
      {"GET", "/crypto/decrypt", &H::Decrypt, kUser},
      {"GET", "/crypto/getPublicKey", &H::GetSm2PublicKeyHex, kPublic},
  };
  return table;
}

}  // namespace crypto
