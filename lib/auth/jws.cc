#include "lib/auth/jws.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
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

// The MAC algorithm is fetched once per process.
EVP_MAC* HmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

using MacContext = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// A MAC context keyed once and reset for each signature: keying hashes the key into the
// inner and outer states, which then serve every token of the process. One per thread,
// for the algorithm and key it was last asked for (a process signs with one key).
class KeyedMac {
 public:
  static KeyedMac& ForThread(Algorithm alg, std::string_view key) {
    thread_local KeyedMac mac;
    if (!mac.ctx_ || mac.alg_ != alg || mac.key_ != key) mac.Key(alg, key);
    return mac;
  }

  // The MAC of data at out (room for EVP_MAX_MD_SIZE); its length.
  size_t Compute(std::string_view data, unsigned char* out) {
    size_t n = 0;
    // A null key keeps the one set by Key().
    if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(ctx_.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(ctx_.get(), out, &n, EVP_MAX_MD_SIZE) != 1) {
      ctx_.reset();  // keyed afresh next time
      throw std::runtime_error("HMAC computation failed");
    }
    return n;
  }

 private:
  void Key(Algorithm alg, std::string_view key) {
    EVP_MAC* mac = HmacAlgorithm();
    if (mac == nullptr) throw std::runtime_error("HMAC is not available in OpenSSL");
    MacContext c(EVP_MAC_CTX_new(mac), &EVP_MAC_CTX_free);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName(alg)), 0),
        OSSL_PARAM_construct_end(),
    };
    // A zero-length key is passed as a valid pointer: OpenSSL refuses a null one.
    static const unsigned char kNoKey = 0;
    const auto* key_bytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
    if (!c || EVP_MAC_init(c.get(), key_bytes, key.size(), params) != 1) {
      throw std::runtime_error("HMAC computation failed");
    }
    ctx_ = std::move(c);
    alg_ = alg;
    key_.assign(key);
  }

  MacContext ctx_{nullptr, &EVP_MAC_CTX_free};
  Algorithm alg_ = Algorithm::kHS512;
  std::string key_;
};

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

// The algorithm a token's header names. The headers this service writes are recognised
// by their text; any other is decoded and read.
std::optional<Algorithm> HeaderAlgorithm(std::string_view encoded_header) {
  static const std::array<std::string, 3> kOwnHeaders = [] {
    std::array<std::string, 3> texts;
    for (Algorithm alg : {Algorithm::kHS256, Algorithm::kHS384, Algorithm::kHS512}) {
      texts[static_cast<size_t>(alg)] = crypto::Base64UrlEncode(HeaderJson(alg));
    }
    return texts;
  }();
  for (size_t k = 0; k < kOwnHeaders.size(); ++k) {
    if (encoded_header == kOwnHeaders[k]) return static_cast<Algorithm>(k);
  }
  const json::object header = DecodeObject(encoded_header, "token header");
  const auto* alg_name = header.if_contains("alg");
  if (alg_name == nullptr || !alg_name->is_string()) return std::nullopt;
  return AlgorithmByName(alg_name->as_string());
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
  unsigned char out[EVP_MAX_MD_SIZE];
  const size_t n = KeyedMac::ForThread(alg, key).Compute(data, out);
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
  const std::optional<Algorithm> alg = HeaderAlgorithm(token.substr(0, first));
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
