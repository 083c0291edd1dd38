// The section `Crypto`: the deployment's SM2 key pair for the values the front end
// protects. No key is built in: without `SM2PrivateKey` every decryption answers the key
// failure. `SM2PublicKey` may be left empty, and is then computed from the private key.
#pragma once

#include <string>

namespace settings {

struct Crypto {
  std::string sm2_private_key;  // 64 hexadecimal digits; a secret
  std::string sm2_public_key;   // 130 hexadecimal digits ("04", x, y), optional

  template <class V> void Fields(V& v) {
    v.Secret("SM2PrivateKey", sm2_private_key);
    v("SM2PublicKey", sm2_public_key);
  }
};

}  // namespace settings
