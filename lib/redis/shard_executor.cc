/*
 * Picks a server for a key by scoring every shard name against the key's hash tag and taking the
 * highest score. names_ and pools_ are filled together in the constructor, so an index found
 * through a name also selects its pool. Single commands, batches and transactions share that
 * choice, but a batch may span servers while a transaction may not.
 */
#include "lib/redis/shard_executor.h"

#include <optional>

#include "lib/redis/slot.h"

namespace redisdb {
namespace {

uint64_t Fnv1a(std::string_view a, std::string_view b) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  add(a);
  // The zero byte marks the border, so "ab" with "c" and "a" with "bc" feed different byte
  // sequences.
  add(std::string_view("\0", 1));
  add(b);
  // Final mix so that names differing in one byte spread over the whole range.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

ShardExecutor::ShardExecutor(std::vector<Shard> shards, const NodeOptions& options) {
  for (Shard& s : shards) {
    names_.push_back(std::move(s.name));
    pools_.push_back(std::make_unique<NodePool>(std::move(s.address), options));
  }
  // Index 0 must exist, because commands without a key and transactions without any key go there.
  if (pools_.empty()) throw Error("redis: no servers");
}

size_t ShardExecutor::IndexOfKey(std::string_view key) const {
  if (pools_.size() == 1) return 0;
  std::string_view hashed = HashTag(key);
  size_t best = 0;
  uint64_t best_score = 0;
  for (size_t i = 0; i < names_.size(); ++i) {
    uint64_t score = Fnv1a(names_[i], hashed);
    // The first shard seeds the best score, and the strict comparison keeps the earlier shard on a
    // tie. Otherwise list order does not matter, but renaming a shard changes its scores and so
    // moves keys.
    if (i == 0 || score > best_score) best = i, best_score = score;
  }
  return best;
}

size_t ShardExecutor::IndexOf(const Command& command) const {
  return command.HasKey() ? IndexOfKey(command.Key()) : 0;
}

const std::string& ShardExecutor::ShardOf(std::string_view key) const { return names_[IndexOfKey(key)]; }

std::vector<std::string> ShardExecutor::ShardNames() const { return names_; }

Reply ShardExecutor::Execute(const Command& command) { return pools_[IndexOf(command)]->RoundTrip(command.args); }

std::vector<Reply> ShardExecutor::ExecuteBatch(const std::vector<Command>& commands) {
  std::vector<const Args*> args;
  std::vector<NodePool*> nodes;
  args.reserve(commands.size());
  nodes.reserve(commands.size());
  for (const Command& c : commands) {
    args.push_back(&c.args);
    nodes.push_back(pools_[IndexOf(c)].get());
  }
  return detail::RunGrouped(args, nodes);
}

void ShardExecutor::VisitBatch(const std::vector<Command>& commands, const ReplyVisit& visit) {
  // A batch all bound for one server (every batch of a single server) is visited where its
  // connection read it; one spread over several servers is copied as ExecuteBatch answers.
  if (commands.empty()) return;
  const size_t shard = IndexOf(commands.front());
  for (const Command& c : commands) {
    // The qualified call runs the base class version instead of calling this override again.
    if (IndexOf(c) != shard) return Executor::VisitBatch(commands, visit);
  }
  std::vector<const Args*> args;
  args.reserve(commands.size());
  for (const Command& c : commands) args.push_back(&c.args);
  bool visiting = false;
  try {
    pools_[shard]->RoundTrip(args, [&](size_t i, const ReplyView& reply) {
      // Raised before the visitor runs: once a reply has been visited, an Error must be passed on,
      // since answering every index below would visit some commands twice.
      visiting = true;
      visit(i, reply);
    });
  } catch (const Error& e) {
    if (visiting) throw;  // the visitor's own
    const Reply failed = Reply::MakeError(e.what());
    for (size_t i = 0; i < commands.size(); ++i) visit(i, ReplyView(failed));
  }
}

std::vector<Reply> ShardExecutor::ExecuteTransaction(const std::vector<Command>& commands) {
  std::optional<size_t> shard;
  for (const Command& c : commands) {
    if (!c.HasKey()) continue;
    size_t i = IndexOf(c);
    // Refused before anything is sent, with one error reply per command.
    if (shard && *shard != i) return detail::ErrorReplies(commands.size(), "redis: transaction keys on different servers");
    shard = i;
  }
  try {
    return detail::TransactionReplies(pools_[shard.value_or(0)]->RoundTrip(detail::TransactionArgs(commands)),
                                      commands.size());
  } catch (const Error& e) {
    return detail::ErrorReplies(commands.size(), e.what());
  }
}

void ShardExecutor::Close() {
  for (auto& p : pools_) p->Close();
}

}  // namespace redisdb
