// Stored passwords at the default cost: the service's hash and verify beside libargon2's
// own calls with the same parameters and salt length.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "lib/crypto/password.h"

namespace {

// All four benchmarks draw on this one value, so a change here moves the service's side and the
// bare side together.
const settings::PasswordHash kCost{};  // the default: m=19456 KiB, t=2, p=1
// An array rather than a pointer, so that sizeof kTyped - 1 is the length without the terminating
// NUL: 29 - 1 = 28.
constexpr char kTyped[] = "correct horse battery staple";

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(crypto::HashPassword(kTyped, kCost));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

void BM_BareArgon2Hash(benchmark::State& state) {
  std::array<uint8_t, 16> salt{};
  // The length counts the terminating NUL. The 32 is the hash length in bytes and must match the
  // one passed to argon2id_hash_encoded below.
  std::string encoded(argon2_encodedlen(kCost.iterations, kCost.memory_kib, kCost.parallelism, salt.size(), 32,
                                        Argon2_id),
                      '\0');
  for (auto _ : state) {
    // Gives each iteration a new salt without timing a random source; a byte wraps from 255 to 0.
    for (auto& b : salt) b = static_cast<uint8_t>(b + 1);
    argon2id_hash_encoded(kCost.iterations, kCost.memory_kib, kCost.parallelism, kTyped, sizeof kTyped - 1,
                          salt.data(), salt.size(), 32, encoded.data(), encoded.size());
    benchmark::DoNotOptimize(encoded.data());
  }
}
BENCHMARK(BM_BareArgon2Hash)->Unit(benchmark::kMillisecond);

void BM_VerifyPassword(benchmark::State& state) {
  const std::string stored = crypto::HashPassword(kTyped, kCost);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::VerifyPassword(stored, kTyped));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

void BM_BareArgon2Verify(benchmark::State& state) {
  const std::string stored = crypto::HashPassword(kTyped, kCost);
  // Cost and salt are read out of the stored string, so kCost is not passed.
  for (auto _ : state) benchmark::DoNotOptimize(argon2id_verify(stored.c_str(), kTyped, sizeof kTyped - 1));
}
BENCHMARK(BM_BareArgon2Verify)->Unit(benchmark::kMillisecond);

}  // namespace
