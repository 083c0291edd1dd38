// Commands over a fixed list of independent servers: each key lives on the server its
// hash picks (rendezvous hashing over the shard names), so every process that names the
// same shards sends a key to the same server. One server is the single-node client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/redis/executor.h"

namespace redisdb {

class ShardExecutor : public Executor {
 public:
  struct Shard {
    std::string name;
    Address address;
  };
  ShardExecutor(std::vector<Shard> shards, const NodeOptions& options);

  Reply Execute(const Command& command) override;
  std::vector<Reply> ExecuteBatch(const std::vector<Command>& commands) override;
  void VisitBatch(const std::vector<Command>& commands, const ReplyVisit& visit) override;
  std::vector<Reply> ExecuteTransaction(const std::vector<Command>& commands) override;
  void Close() override;

  // The name of the shard that keeps the key.
  const std::string& ShardOf(std::string_view key) const;
  std::vector<std::string> ShardNames() const;

 private:
  size_t IndexOf(const Command& command) const;
  size_t IndexOfKey(std::string_view key) const;

  std::vector<std::string> names_;
  std::vector<std::unique_ptr<NodePool>> pools_;
};

}  // namespace redisdb
