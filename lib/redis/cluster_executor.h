// Commands over a cluster: each key goes to the node that owns its hash slot, by a slot
// map loaded from CLUSTER SLOTS. A MOVED reply updates the map and sends the command to
// the new owner; an ASK reply sends it once, after ASKING, to the node that is importing
// the slot; TRYAGAIN and CLUSTERDOWN are retried after a short pause. Each node has its
// own connection pool. Thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/redis/executor.h"
#include "lib/redis/slot.h"

namespace redisdb {

class ClusterExecutor : public Executor {
 public:
  // Loads the slot map from the first seed that answers; throws Error when none does.
  ClusterExecutor(std::vector<Address> seeds, NodeOptions options);

  Reply Execute(const Command& command) override;
  std::vector<Reply> ExecuteBatch(const std::vector<Command>& commands) override;
  std::vector<Reply> ExecuteTransaction(const std::vector<Command>& commands) override;
  void Close() override;

  // Reloads the slot map; throws Error when no known node answers.
  void Refresh();
  // The address of the node that owns the slot in the current map ("" when none does).
  std::string OwnerOf(int slot) const;

 private:
  std::shared_ptr<NodePool> NodeAt(const Address& address);
  // The owner of the slot, or any node for -1 (commands without keys) and unowned slots.
  std::shared_ptr<NodePool> NodeForSlot(int slot);
  // Reads the map of one CLUSTER SLOTS reply of the node.
  std::array<std::shared_ptr<NodePool>, kSlotCount> SlotMap(const Reply& reply, const Address& from);
  // Answers a redirect or a busy cluster in `reply` until the command is served there.
  Reply Follow(const Args& args, std::shared_ptr<NodePool> node, Reply reply);
  void Moved(int slot, const Address& address);
  void RefreshQuietly();
  // The command once per slot of its keys (DEL, EXISTS over keys of several slots).
  std::vector<Command> SplitBySlot(const Command& command) const;

  const NodeOptions options_;
  const std::vector<Address> seeds_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<NodePool>> nodes_;  // by "host:port"
  std::array<std::shared_ptr<NodePool>, kSlotCount> slots_;
  std::chrono::steady_clock::time_point last_refresh_{};
  std::mutex refresh_mu_;
  bool closed_ = false;
};

}  // namespace redisdb
