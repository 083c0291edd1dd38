#include "lib/auth/verified_tokens.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace auth {

namespace verified_tokens_detail {

std::atomic<uint64_t> next_cache_id{1};

// The last token this thread found, and in which cache. An entry never changes once added,
// so the memo answers as the cache did; a cache's id is never given to another one, so a
// memo of a cache gone (another signing key) never answers for a new one.
struct LastFound {
  uint64_t cache_id = 0;
  std::string token;
  VerifiedClaims claims;
};
thread_local LastFound last_found;

}  // namespace verified_tokens_detail

using namespace verified_tokens_detail;

VerifiedTokens::VerifiedTokens(size_t capacity)
    : id_(next_cache_id.fetch_add(1, std::memory_order_relaxed)), per_shard_(std::max<size_t>(1, capacity / kShards)) {}

std::optional<VerifiedClaims> VerifiedTokens::Find(std::string_view token) const {
  LastFound& last = last_found;
  if (last.cache_id == id_ && last.token == token) return last.claims;
  const Shard& shard = ShardOf(TextHash{}(token));
  std::shared_lock lock(shard.mu);
  const auto it = shard.entries.find(token);
  if (it == shard.entries.end()) return std::nullopt;
  last.cache_id = id_;
  last.token.assign(token);
  last.claims = it->second;
  return it->second;
}

void VerifiedTokens::Add(std::string_view token, const VerifiedClaims& claims) {
  Shard& shard = ShardOf(TextHash{}(token));
  std::unique_lock lock(shard.mu);
  if (!shard.entries.try_emplace(std::string(token), claims).second) return;
  shard.order.emplace_back(token);
  while (shard.order.size() > per_shard_) {
    shard.entries.erase(shard.order.front());
    shard.order.pop_front();
  }
}

}  // namespace auth
