#include "lib/auth/jws.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "lib/crypto/base64.h"

namespace auth::jws {
namespace {

const char* DigestName(Algorithm alg) {
  switch (alg) {
    case Algorithm::kHS256: return "SHA256";
    case Algorithm::kHS384: return "SHA384";
    case Algorithm::kHS512: break;
  }
  return "SHA512";
}

// The MAC algorithm is fetched once per process; a context is made per signature.
EVP_MAC* HmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

std::string HeaderJson(Algorithm alg) {
  json::object header;
  header["alg"] = AlgorithmName(alg);
  header["typ"] = "JWT";
  return json::MarshalOrdered(header);
}

std::string DecodePart(std::string_view part) {
  try {
    return crypto::Base64UrlDecode(part);
  } catch (const crypto::Base64Error& e) {
    throw Error(e.what());
  }
}

json::object DecodeObject(std::string_view part, const char* what) {
  const std::string text = DecodePart(part);
  json::value v;
  try {
    v = json::Parse(text);
  } catch (const std::exception& e) {
    throw Error(std::string(what) + " is not valid JSON: " + e.what());
  }
  if (!v.is_object()) throw Error(std::string(what) + " is not a JSON object");
  return std::move(v.as_object());
}

}  // namespace

std::string_view AlgorithmName(Algorithm alg) {
  switch (alg) {
    case Algorithm::kHS256: return "HS256";
    case Algorithm::kHS384: return "HS384";
    case Algorithm::kHS512: break;
  }
  return "HS512";
}

std::optional<Algorithm> AlgorithmByName(std::string_view name) {
  if (name == "HS256") return Algorithm::kHS256;
  if (name == "HS384") return Algorithm::kHS384;
  if (name == "HS512") return Algorithm::kHS512;
  return std::nullopt;
}

std::string Hmac(Algorithm alg, std::string_view key, std::string_view data) {
  EVP_MAC* mac = HmacAlgorithm();
  if (mac == nullptr) throw std::runtime_error("HMAC is not available in OpenSSL");
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> c(EVP_MAC_CTX_new(mac), &EVP_MAC_CTX_free);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName(alg)), 0),
      OSSL_PARAM_construct_end(),
  };
  // A zero-length key is passed as a valid pointer: OpenSSL refuses a null one.
  static const unsigned char kNoKey = 0;
  const auto* key_bytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t n = 0;
  if (!c || EVP_MAC_init(c.get(), key_bytes, key.size(), params) != 1 ||
      EVP_MAC_update(c.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(c.get(), out, &n, sizeof out) != 1) {
    throw std::runtime_error("HMAC computation failed");
  }
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string Sign(Algorithm alg, std::string_view key, std::string_view payload_json) {
  std::string token = crypto::Base64UrlEncode(HeaderJson(alg));
  token += '.';
  token += crypto::Base64UrlEncode(payload_json);
  const std::string signature = Hmac(alg, key, token);
  token += '.';
  token += crypto::Base64UrlEncode(signature);
  return token;
}

Verified Verify(std::string_view token, std::string_view key, std::string_view refused_algorithm) {
  const size_t first = token.find('.');
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    throw Error("token is not three dot-separated parts");
  }
  const json::object header = DecodeObject(token.substr(0, first), "token header");
  const auto* alg_name = header.if_contains("alg");
  const auto alg = alg_name != nullptr && alg_name->is_string() ? AlgorithmByName(alg_name->as_string())
                                                                 : std::nullopt;
  if (!alg) throw Error(std::string(refused_algorithm));

  const std::string signature = DecodePart(token.substr(second + 1));
  const std::string expected = Hmac(*alg, key, token.substr(0, second));
  if (signature.size() != expected.size() ||
      CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0) {
    throw Error("token signature does not match");
  }
  return {*alg, DecodeObject(token.substr(first + 1, second - first - 1), "token payload")};
}

}  // namespace auth::jws
