// The JWS compact form of signed tokens with the HMAC algorithms only:
// Base64url(header) "." Base64url(payload) "." Base64url(HMAC over the first two parts).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace auth::jws {

enum class Algorithm { kHS256, kHS384, kHS512 };

std::string_view AlgorithmName(Algorithm alg);
// "HS256", "HS384", "HS512" exactly; nullopt for anything else ("none", "RS256", "hs256").
std::optional<Algorithm> AlgorithmByName(std::string_view name);

// The raw HMAC of data under key (OpenSSL EVP_MAC).
std::string Hmac(Algorithm alg, std::string_view key, std::string_view data);

// The compact token of header {"alg", "typ": "JWT"} and the payload's JSON text.
std::string Sign(Algorithm alg, std::string_view key, std::string_view payload_json);

// Why a token was refused; the text describes the fault for the caller.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Verified {
  Algorithm alg;
  json::object payload;
};

// Checks the form, the header's algorithm (any HMAC one; others throw `refused_algorithm`
// as the message) and the signature under key, compared in constant time; then decodes the
// payload, which must be a JSON object. Every fault throws Error.
Verified Verify(std::string_view token, std::string_view key, std::string_view refused_algorithm);

}  // namespace auth::jws
