// The prepared statements of one connection, keyed by their SQL text: a statement that
// repeats is prepared once and reset between uses; beyond the bound the least recently
// used one is dropped. A connection is used by one thread at a time, so the cache needs no
// lock; its counters are read by others (Engine::statement_stats) and are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace db::native {

struct StatementStats {
  int64_t prepared = 0;  // statements prepared (cache misses)
  int64_t reused = 0;    // runs of a statement prepared before
  int64_t cached = 0;    // statements held now
};

class StatementCache {
 public:
  virtual ~StatementCache() = default;
  // Drops every statement (before the connection closes, or after a schema change).
  virtual void Clear() = 0;

  StatementStats stats() const {
    return {prepared_.load(std::memory_order_relaxed), reused_.load(std::memory_order_relaxed),
            cached_.load(std::memory_order_relaxed)};
  }
  // The schema generation the statements were prepared under (see SessionRunner).
  uint64_t generation = 0;

 protected:
  std::atomic<int64_t> prepared_{0}, reused_{0}, cached_{0};
};

// The cache over one driver's statement handle: a movable type whose destructor frees it
// (a driver whose handles need the connection to be freed overrides Dropped).
template <class Handle>
class LruStatements : public StatementCache {
 public:
  explicit LruStatements(std::size_t bound) : bound_(bound) {}
  ~LruStatements() override { Clear(); }

  // The statement of the text, now the most recently used; null when it is not held.
  Handle* Find(const std::string& text) {
    auto it = index_.find(text);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    reused_.fetch_add(1, std::memory_order_relaxed);
    return &it->second->second;
  }

  // Keeps a statement just prepared, dropping the least recently used beyond the bound;
  // with a bound of 0 nothing is kept and the caller's handle is given back.
  Handle* Insert(const std::string& text, Handle handle) {
    prepared_.fetch_add(1, std::memory_order_relaxed);
    if (bound_ == 0) return nullptr;
    Erase(text);
    while (order_.size() >= bound_) {
      index_.erase(order_.back().first);
      Dropped(order_.back().second);
      order_.pop_back();
    }
    order_.emplace_front(text, std::move(handle));
    index_.emplace(order_.front().first, order_.begin());
    cached_.store(static_cast<int64_t>(order_.size()), std::memory_order_relaxed);
    return &order_.front().second;
  }

  void Erase(const std::string& text) {
    auto it = index_.find(text);
    if (it == index_.end()) return;
    Dropped(it->second->second);
    order_.erase(it->second);
    index_.erase(it);
    cached_.store(static_cast<int64_t>(order_.size()), std::memory_order_relaxed);
  }

  std::size_t size() const { return order_.size(); }

  void Clear() override {
    index_.clear();
    order_.clear();
    cached_.store(0, std::memory_order_relaxed);
  }

 protected:
  // A statement leaving the cache on its own (beyond the bound, or erased); Clear drops
  // every statement without it.
  virtual void Dropped(Handle&) {}

 private:
  using Entry = std::pair<std::string, Handle>;
  std::size_t bound_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;  // views into order_
};

// The texts of statements run once, so that a server engine prepares only a statement
// that repeats: a statement run once goes to the server with its values in one round
// trip, where preparing it costs one more (and one to free it later). Bounded like the
// cache, the oldest forgotten first.
class SeenOnce {
 public:
  explicit SeenOnce(std::size_t bound) : bound_(bound) {}
  // Whether the text was seen before (it is then forgotten: the caller prepares it);
  // otherwise it is remembered.
  bool Repeats(const std::string& text);

 private:
  std::size_t bound_;
  std::list<std::string> order_;  // most recently seen first
  std::unordered_map<std::string_view, std::list<std::string>::iterator> index_;  // views into order_
};

// Whether the statement changes the schema (a statement prepared before it may describe
// an old layout): its first word is CREATE, ALTER, DROP, TRUNCATE or RENAME.
bool IsSchemaChange(std::string_view text);

// Whether the statement ends or starts a transaction or sets the session (BEGIN, COMMIT,
// ROLLBACK, SAVEPOINT, SET, ...): a server engine sends these as they stand, never prepared.
bool IsSessionControl(std::string_view text);

}  // namespace db::native
