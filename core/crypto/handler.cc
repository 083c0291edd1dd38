/*
 * Answers both requests with 200 and a small JSON object built from what the logic returns.
 * Nothing is caught here, so a refusal thrown by Decrypt leaves the handler before any answer is
 * written.
 */
#include "core/crypto/handler.h"

#include "core/router/request_kit.h"
#include "lib/http/helpers.h"
#include "lib/json/json.h"

namespace crypto::handler {

namespace request = router::request;

Crypto::Crypto(std::shared_ptr<const logic::Crypto> crypto) : crypto_(std::move(crypto)) {}

void Crypto::Decrypt(http::Context& c) const {
  http::ResJSON(c, 200, json::object{{"plainText", crypto_->Decrypt(request::Query(c, "cipherText"))}});
}

void Crypto::GetSm2PublicKeyHex(http::Context& c) const {
  http::ResJSON(c, 200, json::object{{"content", crypto_->PublicKeyHex()}, {"type", "Hex"}});
}

}  // namespace crypto::handler
