#include "lib/auth/verified_tokens.h"

#include <algorithm>
#include <mutex>

namespace auth {

VerifiedTokens::VerifiedTokens(size_t capacity) : per_shard_(std::max<size_t>(1, capacity / kShards)) {}

std::optional<VerifiedClaims> VerifiedTokens::Find(std::string_view token) const {
  const size_t hash = TextHash{}(token);
  const Shard& shard = ShardOf(hash);
  std::shared_lock lock(shard.mu);
  const auto it = shard.entries.find(token);
  if (it == shard.entries.end()) return std::nullopt;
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
