// How commands reach the servers. The client and its pipelines speak to one Executor:
// ShardExecutor for a single node or a ring of independent nodes, ClusterExecutor for a
// cluster. Error replies come back as replies, so a pipeline can keep each command's own
// outcome.
#pragma once

#include <memory>
#include <vector>

#include "lib/redis/command.h"
#include "lib/redis/reply_view.h"

namespace redisdb {

class Executor {
 public:
  virtual ~Executor() = default;

  // One command; a failure of the connection throws Error.
  virtual Reply Execute(const Command& command) = 0;
  // The commands in one round trip per server, replies in the given order. A failed
  // round trip becomes an error reply for each of its commands.
  virtual std::vector<Reply> ExecuteBatch(const std::vector<Command>& commands) = 0;
  // ExecuteBatch with each reply handed to `visit` once, in the given order, instead of
  // answered: a server's replies where its connection read them, without a copy.
  virtual void VisitBatch(const std::vector<Command>& commands, const ReplyVisit& visit);
  // The commands between MULTI and EXEC on the one server that owns their keys.
  virtual std::vector<Reply> ExecuteTransaction(const std::vector<Command>& commands) = 0;

  virtual void Close() = 0;
};

namespace detail {

// MULTI, the commands, EXEC.
std::vector<Args> TransactionArgs(const std::vector<Command>& commands);

// The replies of the commands out of the replies to TransactionArgs. A command the server
// refused to queue keeps its own error; the others get the error of EXEC.
std::vector<Reply> TransactionReplies(const std::vector<Reply>& raw, size_t count);

// Every command with the same error reply.
std::vector<Reply> ErrorReplies(size_t count, const std::string& text);

// Sends each node's commands in one round trip (nodes[i] serves commands[i]). Sets
// *failed when a round trip failed (its commands then hold its error).
std::vector<Reply> RunGrouped(const std::vector<const Args*>& commands, const std::vector<NodePool*>& nodes,
                              bool* failed = nullptr);

}  // namespace detail
}  // namespace redisdb
