// The routes of "/core/crypto": the public key is public, a decryption needs a token of
// the project.
#include "core/crypto/module.h"

namespace crypto {

const frame::RouteTable<handler::Crypto>& Routes() {
  using enum frame::Access;
  using H = handler::Crypto;
  static const frame::RouteTable<H> table = {
      {"GET", "/crypto/decrypt", &H::Decrypt, kUser},
      {"GET", "/crypto/getPublicKey", &H::GetSm2PublicKeyHex, kPublic},
  };
  return table;
}

}  // namespace crypto
