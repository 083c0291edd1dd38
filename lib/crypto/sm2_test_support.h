// SM2 fixtures for the tests: a key OpenSSL generates, values it encrypts in its DER
// form, and that form split into the parts of C1C3C2.
#pragma once

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "lib/crypto/hex.h"

namespace crypto::sm2::testing_support {

// A fresh SM2 key of OpenSSL's, its private scalar as hex and its public point as hex.
struct Generated {
  EVP_PKEY* pkey = nullptr;
  std::string private_hex, public_hex;
  Generated() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    unsigned char scalar[32];
    BN_bn2binpad(d, scalar, sizeof scalar);
    BN_clear_free(d);
    private_hex = HexLower(scalar, sizeof scalar);
    unsigned char pub[65];
    size_t size = 0;
    EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &size);
    public_hex = HexLower(pub, size);
  }
  ~Generated() { EVP_PKEY_free(pkey); }
  Generated(const Generated&) = delete;

  // OpenSSL's DER cipher text of `plain`.
  std::string EncryptDer(std::string_view plain) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    size_t size = 0;
    EVP_PKEY_encrypt(ctx, nullptr, &size, in, plain.size());
    std::string out(size, '\0');
    EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &size, in, plain.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(size);
    return out;
  }
};

// The parts of a DER cipher text: x and y as 32 bytes each, C3, C2.
struct Parts {
  std::string x, y, c3, c2;
};

inline Parts Split(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, long(der.size()));
  EXPECT_EQ(sk_ASN1_TYPE_num(seq), 4);
  auto coordinate = [&](int i) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr);
    std::string out(32, '\0');
    BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
    BN_free(bn);
    return out;
  };
  auto octets = [&](int i) {
    const ASN1_OCTET_STRING* s = sk_ASN1_TYPE_value(seq, i)->value.octet_string;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)));
  };
  Parts out{coordinate(0), coordinate(1), octets(2), octets(3)};
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return out;
}

// The front end's envelope of `plain` for the key: "sm2(04" x y C3 C2 ")" in hexadecimal.
inline std::string Envelope(const Generated& key, std::string_view plain) {
  const Parts p = Split(key.EncryptDer(plain));
  return "sm2(" + HexLower("\x04" + p.x + p.y + p.c3 + p.c2) + ")";
}

}  // namespace crypto::sm2::testing_support
