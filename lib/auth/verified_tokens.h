// Tokens whose signature verified, with the claims read from them, so that a token seen
// again skips the HMAC and the JSON parse. Both are a function of the token's text and the
// authority's signing key alone (the key is fixed for an authority's life), so an entry is
// keyed by the whole text and holds only what the text says: the times are still held
// against the clock, and the blacklist and the users' marks still asked, on every check.
// Only tokens that verified are added; a text that differs in any character is a miss.
//
// Bounded: the shards together hold about `capacity` tokens; a full shard drops its oldest
// entry. Lookups in different shards do not contend, and lookups in one shard share a lock.
// Each thread also remembers the last token it found, with its cache, so that the same
// token checked again on that thread is answered by comparing the text, without the hash
// or the shard's lock (the service sees a client's token request after request).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/auth/token_authority.h"

namespace auth {

// What a verified token's payload says.
struct VerifiedClaims {
  int64_t exp = 0;  // Unix seconds; 0: none
  int64_t iat = 0;
  int64_t nbf = 0;
  TokenOwner owner;
};

class VerifiedTokens {
 public:
  explicit VerifiedTokens(size_t capacity = 4096);

  std::optional<VerifiedClaims> Find(std::string_view token) const;
  void Add(std::string_view token, const VerifiedClaims& claims);

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, VerifiedClaims, TextHash, std::equal_to<>> entries;
    std::deque<std::string> order;  // oldest first
  };
  static constexpr size_t kShards = 16;

  Shard& ShardOf(size_t hash) const { return shards_[hash % kShards]; }

  const uint64_t id_;  // names this cache in a thread's memo; never reused
  size_t per_shard_;
  mutable std::array<Shard, kShards> shards_;
};

}  // namespace auth
