// The process level of the caches: one table per cached kind, entries living a fixed time
// from when they were stored. An expired entry is never answered; expired entries are
// dropped by a sweep that runs at most once per sweep interval, on the next store.
//
// Entries are keyed by the parts of their key, never by the parts joined: model ids may
// hold ":", so a join could hand one model's record to a reader of another.
#pragma once

#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lib/util/time_value.h"

namespace cache {

inline constexpr std::chrono::seconds kEntryLifetime{60};
inline constexpr std::chrono::minutes kSweepInterval{10};

// A key of a process table: its parts, each kept apart (length-prefixed in one text, so
// that equal part lists, and only those, give equal keys).
class ProcessKey {
 public:
  ProcessKey(std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts) {
      encoded_ += std::to_string(p.size());
      encoded_ += '|';
      encoded_ += p;
    }
  }
  bool operator==(const ProcessKey&) const = default;
  const std::string& encoded() const { return encoded_; }

 private:
  std::string encoded_;
};

struct ProcessKeyHash {
  size_t operator()(const ProcessKey& k) const { return std::hash<std::string>{}(k.encoded()); }
};

// Safe for concurrent readers and writers. V is copied out on a hit, so it is a shared
// pointer to an immutable value or a small value.
template <class V>
class ProcessTable {
 public:
  explicit ProcessTable(util::timex::Clock clock, std::chrono::nanoseconds lifetime = kEntryLifetime)
      : clock_(std::move(clock)), lifetime_(lifetime), next_sweep_(clock_() + kSweepInterval) {}

  // The live entry, or nullopt.
  std::optional<V> Get(const ProcessKey& key) const {
    const auto now = clock_();
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.expires <= now) return std::nullopt;
    return it->second.value;
  }

  // Stores the value for the table's lifetime from now, replacing any entry of the key.
  void Set(const ProcessKey& key, V value) {
    const auto now = clock_();
    std::lock_guard lock(mu_);
    if (now >= next_sweep_) {
      std::erase_if(entries_, [now](const auto& e) { return e.second.expires <= now; });
      next_sweep_ = now + kSweepInterval;
    }
    entries_.insert_or_assign(key, Entry{std::move(value), now + lifetime_});
  }

  void Remove(const ProcessKey& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
  }

  // Entries held, the expired ones not yet swept included.
  size_t Size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    V value;
    util::timex::Instant expires;
  };

  util::timex::Clock clock_;
  std::chrono::nanoseconds lifetime_;
  mutable std::mutex mu_;
  std::unordered_map<ProcessKey, Entry, ProcessKeyHash> entries_;
  util::timex::Instant next_sweep_;
};

}  // namespace cache
