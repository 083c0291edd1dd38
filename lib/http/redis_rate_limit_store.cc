#include "lib/http/redis_rate_limit_store.h"

#include <cstdlib>
#include <string>

#include "lib/redis/client.h"

namespace http {

namespace rate_limit_detail {

// KEYS[1]: the budget's key. ARGV: rate (requests per period), burst, period (seconds),
// cost. Time counts from 2017-01-01T00:00:00Z so that the stored values stay small.
// Answers {allowed cost, remaining, retry after seconds, reset after seconds}.
constexpr const char* kGcraScript = R"lua(
local rate = tonumber(ARGV[1])
local burst = tonumber(ARGV[2])
local period = tonumber(ARGV[3])
local cost = tonumber(ARGV[4])
local t = redis.call("TIME")
local now = (tonumber(t[1]) - 1483228800) + tonumber(t[2]) / 1000000
local emission = period / rate
local tat = tonumber(redis.call("GET", KEYS[1]) or "")
if tat == nil or tat < now then tat = now end
local new_tat = tat + emission * cost
local diff = now - (new_tat - burst * emission)
if diff < 0 then
  return {0, 0, string.format("%.6f", -diff), string.format("%.6f", tat - now)}
end
local reset_after = new_tat - now
if reset_after > 0 then
  redis.call("SET", KEYS[1], string.format("%.6f", new_tat), "EX", math.ceil(reset_after))
end
return {cost, math.floor(diff / emission), "-1", string.format("%.6f", reset_after)}
)lua";

class RedisRateLimitStore : public RateLimitStore {
 public:
  explicit RedisRateLimitStore(std::shared_ptr<redisdb::Client> redis)
      : redis_(std::move(redis)), script_(kGcraScript) {}

  LimitResult Allow(const std::string& key, int64_t count) override {
    if (count <= 0) throw std::invalid_argument("rate limit count must be positive");
    const std::string n = std::to_string(count);
    redisdb::Reply r = redis_->Run(script_, {key}, {n, n, "1", "1"});
    r.ThrowIfError();
    if (r.type != redisdb::Reply::Type::kArray || r.elements.size() != 4) {
      throw redisdb::Error("unexpected reply of the rate limit script");
    }
    LimitResult out;
    out.allowed = r.elements[0].integer > 0;
    out.remaining = r.elements[1].integer;
    out.retry_after_seconds = std::strtod(r.elements[2].str.c_str(), nullptr);
    return out;
  }

  void Close() override { redis_->Close(); }

 private:
  std::shared_ptr<redisdb::Client> redis_;
  redisdb::Script script_;
};

}  // namespace rate_limit_detail

std::shared_ptr<RateLimitStore> NewRedisRateLimitStore(std::shared_ptr<redisdb::Client> redis) {
  return std::make_shared<rate_limit_detail::RedisRateLimitStore>(std::move(redis));
}

std::shared_ptr<RateLimitStore> NewRateLimitStore(const http::Settings& config) {
  if (!config.rate_limiter.enable) return nullptr;
  std::shared_ptr<redisdb::Ring> ring = redisdb::NewRing(config.rate_limiter, config.redis);
  if (!ring) return nullptr;
  return NewRedisRateLimitStore(std::move(ring));
}

}  // namespace http
