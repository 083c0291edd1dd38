// The HTTP side of "/core/crypto": the public key for anyone, the decryption for any
// signed-in user of the project (the route table declares both).
#pragma once

#include <memory>

#include "core/crypto/logic.h"
#include "lib/http/handlers.h"

namespace crypto::handler {

class Crypto {
 public:
  explicit Crypto(std::shared_ptr<const logic::Crypto> crypto);

  // {"plainText": ...} of the query parameter "cipherText".
  void Decrypt(http::Context& c) const;
  // {"content": the public key in hexadecimal, "type": "Hex"}.
  void GetSm2PublicKeyHex(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Crypto> crypto_;
};

}  // namespace crypto::handler
