// The token check (ParseUserID) against the bare HMAC-SHA512 it is built around, over the
// same signed bytes: the service's HMAC (a keyed context reset per signature) and
// OpenSSL's one-shot HMAC(); and the check with the blacklist on a real Redis
// (CORE_TEST_REDIS), asked each time or mirrored in memory as the service builds it (on
// one thread and on three, as the I/O threads check their requests' tokens).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/auth/factory.h"
#include "lib/auth/token_authority.h"
#include "lib/db/factory.h"
#include "lib/redis/address.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"

namespace {

auth::Options BenchOptions() {
  auth::Options o;
  o.signing_key = "bench-signing-key-of-a-usual-length-0123456789";
  return o;
}

std::string BenchToken() {
  return auth::JWTAuth(nullptr, BenchOptions()).GenerateToken({"project"}, "p1", "user-0001").GetAccessToken();
}

void BM_BareHmacSha512(benchmark::State& state) {
  const std::string token = BenchToken();
  const std::string signed_part = token.substr(0, token.rfind('.'));
  const std::string key = BenchOptions().signing_key;
  for (auto _ : state) {
    benchmark::DoNotOptimize(auth::jws::Hmac(auth::jws::Algorithm::kHS512, key, signed_part));
  }
}
BENCHMARK(BM_BareHmacSha512);

void BM_OpenSslOneShotHmacSha512(benchmark::State& state) {
  const std::string token = BenchToken();
  const std::string signed_part = token.substr(0, token.rfind('.'));
  const std::string key = BenchOptions().signing_key;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), out, &n));
  }
}
BENCHMARK(BM_OpenSslOneShotHmacSha512);

void BM_ParseUserIDWithoutStore(benchmark::State& state) {
  const auth::JWTAuth a(nullptr, BenchOptions());
  const std::string token = BenchToken();
  for (auto _ : state) benchmark::DoNotOptimize(a.ParseUserID(token));
}
BENCHMARK(BM_ParseUserIDWithoutStore);

void BM_ParseUserIDWithRedisBlacklist(benchmark::State& state) {
  const char* addr = std::getenv("CORE_TEST_REDIS");
  if (addr == nullptr || *addr == '\0') {
    state.SkipWithError("CORE_TEST_REDIS is not set");
    return;
  }
  settings::Redis r;
  r.addrs = {addr};
  auto store = std::make_shared<auth::RedisStore>(redisdb::NewClient(r), "bench:blacklist:");
  const auth::JWTAuth a(store, BenchOptions());
  const std::string token = BenchToken();
  for (auto _ : state) benchmark::DoNotOptimize(a.ParseUserID(token));
}
BENCHMARK(BM_ParseUserIDWithRedisBlacklist);

// One authority for all threads of the run, its subscription current before any check.
const auth::MirroredAuth* SharedMirroredAuth(const char* addr) {
  static const auth::MirroredAuth mirrored = [addr] {
    settings::Redis r;
    r.addrs = {addr};
    settings::JWTAuth jwt;
    jwt.signing_key = BenchOptions().signing_key;
    jwt.redis_prefix = "bench:blacklist:";
    auth::MirroredAuth m = auth::NewMirroredAuth(redisdb::NewClient(r), jwt, redisdb::ParseAddress(addr), {});
    while (!m.current()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m;
  }();
  return &mirrored;
}

void BM_ParseUserIDMirrored(benchmark::State& state) {
  const char* addr = std::getenv("CORE_TEST_REDIS");
  if (addr == nullptr || *addr == '\0') {
    state.SkipWithError("CORE_TEST_REDIS is not set");
    return;
  }
  const auth::MirroredAuth* mirrored = SharedMirroredAuth(addr);
  const std::string token = mirrored->auth->GenerateToken({"project"}, "p1", "user-0001").GetAccessToken();
  for (auto _ : state) benchmark::DoNotOptimize(mirrored->auth->ParseUserID(token));
}
BENCHMARK(BM_ParseUserIDMirrored)->Threads(1)->Threads(3)->UseRealTime();

}  // namespace
