#include "lib/http/redis_rate_limit_store.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "lib/redis/client.h"
#include "lib/redis/factory.h"

namespace http {

namespace rate_limit_detail {

// KEYS[1]: the budget's key, holding "<window>:<used>" for the current second of the
// Redis server's clock. ARGV: the budget per second, the slice asked for. Grants at most
// what is left of the window's budget. Answers {granted, left after it, milliseconds to
// the window's end}.
constexpr const char* kLeaseScript = R"lua(
local count = tonumber(ARGV[1])
local want = tonumber(ARGV[2])
local t = redis.call("TIME")
local window = tonumber(t[1])
local left_ms = 1000 - math.floor(tonumber(t[2]) / 1000)
local used = 0
local held = redis.call("GET", KEYS[1])
if held then
  local sep = string.find(held, ":", 1, true)
  if sep and tonumber(string.sub(held, 1, sep - 1)) == window then used = tonumber(string.sub(held, sep + 1)) end
end
local grant = math.max(0, math.min(want, count - used))
used = used + grant
redis.call("SET", KEYS[1], window .. ":" .. used, "PX", left_ms + 1000)
return {grant, count - used, left_ms}
)lua";

// The budget of a key is leased from Redis a slice at a time: requests are admitted from
// the slice in memory, and what is left of a slice lapses at the window's end (nothing is
// given back), so all instances together never admit more than the budget. The first
// slice of a window is a quarter of what this instance admitted in the window before (at
// least one), each further one twice the last; an instance without requests holds none.
class LeasedRateLimitStore : public RateLimitStore {
 public:
  explicit LeasedRateLimitStore(std::shared_ptr<redisdb::Client> redis)
      : redis_(std::move(redis)), script_(kLeaseScript) {}

  LimitResult Allow(const std::string& key, int64_t count) override {
    if (count <= 0) throw std::invalid_argument("rate limit count must be positive");
    Lease& l = LeaseOf(key);
    // The round trip of a lease runs under the key's lock: the requests of this key wait for
    // one lease rather than each asking for one of its own; other keys go on.
    std::unique_lock<std::mutex> lock(l.mu);
    const auto now = std::chrono::steady_clock::now();
    if (now >= l.ends) {
      l.previous_admitted = now < l.ends + std::chrono::seconds(1) ? l.admitted : 0;
      l.admitted = 0;
      l.left = 0;
      l.last_slice = 0;
      l.exhausted = false;
    }
    if (l.left == 0 && !l.exhausted) {
      const int64_t slice = std::min<int64_t>(
          count, l.last_slice == 0 ? std::max<int64_t>(1, l.previous_admitted / 4) : l.last_slice * 2);
      const redisdb::Reply r = redis_->Run(script_, {key}, {std::to_string(count), std::to_string(slice)});
      r.ThrowIfError();
      if (r.type != redisdb::Reply::Type::kArray || r.elements.size() != 3) {
        throw redisdb::Error("unexpected reply of the rate limit script");
      }
      const int64_t granted = r.elements[0].integer;
      l.global_left = r.elements[1].integer;
      const auto window_end = now + std::chrono::milliseconds(r.elements[2].integer);
      if (l.ends <= now) l.ends = window_end;
      l.ends = std::min(l.ends, window_end);
      l.left = granted;
      l.last_slice = slice;
      l.exhausted = granted == 0;
    }
    LimitResult out;
    if (l.left == 0) {
      out.retry_after_seconds = std::chrono::duration<double>(l.ends - now).count();
      return out;
    }
    --l.left;
    ++l.admitted;
    out.allowed = true;
    out.remaining = l.global_left + l.left;
    return out;
  }

  void Close() override { redis_->Close(); }

 private:
  struct Lease {
    std::mutex mu;
    std::chrono::steady_clock::time_point ends{};  // of the window the slice belongs to
    int64_t left = 0;                              // of the slice
    int64_t global_left = 0;                       // of the budget after the last lease
    int64_t admitted = 0, previous_admitted = 0;
    int64_t last_slice = 0;
    bool exhausted = false;  // the budget is spent until the window ends
  };

  // One lease per key (project), made on its first request and kept: entries are never
  // erased, so a reference stays valid.
  Lease& LeaseOf(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    std::unique_ptr<Lease>& l = leases_[key];
    if (!l) l = std::make_unique<Lease>();
    return *l;
  }

  std::shared_ptr<redisdb::Client> redis_;
  redisdb::Script script_;
  std::mutex mu_;  // guards leases_ only
  std::unordered_map<std::string, std::unique_ptr<Lease>> leases_;
};

}  // namespace rate_limit_detail

std::shared_ptr<RateLimitStore> NewRedisRateLimitStore(std::shared_ptr<redisdb::Client> redis) {
  return std::make_shared<rate_limit_detail::LeasedRateLimitStore>(std::move(redis));
}

std::shared_ptr<RateLimitStore> NewRateLimitStore(const http::Settings& config) {
  if (!config.rate_limiter.enable) return nullptr;
  std::shared_ptr<redisdb::Ring> ring = redisdb::NewRing(config.rate_limiter, config.redis);
  if (!ring) return nullptr;
  return NewRedisRateLimitStore(std::move(ring));
}

}  // namespace http
