// One SM2 decryption of a front-end envelope through the service's logic (envelope check,
// hexadecimal, C1C3C2 to DER, EVP_PKEY_decrypt with SM3), beside a bare EVP_PKEY_decrypt
// of the same value in DER form on a prepared key context's key.
#include <benchmark/benchmark.h>

#include "core/crypto/logic.h"
#include "lib/crypto/hex.h"
#include "lib/crypto/sm2_test_support.h"

namespace {

using crypto::sm2::testing_support::Generated;
using crypto::sm2::testing_support::Parts;
using crypto::sm2::testing_support::Split;

const Generated& Key() {
  static const Generated key;
  return key;
}

const std::string& Der() {
  static const std::string der = Key().EncryptDer("a protected password");
  return der;
}

void BM_LogicDecrypt(benchmark::State& state) {
  const Parts p = Split(Der());
  const std::string envelope = "sm2(" + crypto::HexLower("\x04" + p.x + p.y + p.c3 + p.c2) + ")";
  const crypto::logic::Crypto logic(
      std::make_shared<const crypto::logic::KeyPair>(crypto::logic::KeyPair::FromSettings(Key().private_hex, "")));
  for (auto _ : state) benchmark::DoNotOptimize(logic.Decrypt(envelope));
}
BENCHMARK(BM_LogicDecrypt);

void BM_BareEvpDecrypt(benchmark::State& state) {
  const std::string& der = Der();
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  unsigned char out[256];
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, Key().pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    size_t size = sizeof out;
    EVP_PKEY_decrypt(ctx, out, &size, in, der.size());
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_BareEvpDecrypt);

}  // namespace
