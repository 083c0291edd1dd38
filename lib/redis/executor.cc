/*
 * Turns lists of commands into round trips and puts the replies back in the order of the commands.
 * A transaction is framed by TransactionArgs, and once sent, its raw replies are cut back to one
 * per command by TransactionReplies. RunGrouped splits a batch by node and calls the pools one
 * after another, turning a thrown Error into error replies through the same helpers' convention of
 * one reply per command.
 */
#include "lib/redis/executor.h"

#include <algorithm>
#include <map>

namespace redisdb {

void Executor::VisitBatch(const std::vector<Command>& commands, const ReplyVisit& visit) {
  // The whole batch is answered before the first visit, so a throw here means nothing was visited.
  const std::vector<Reply> replies = ExecuteBatch(commands);
  for (size_t i = 0; i < replies.size(); ++i) visit(i, ReplyView(replies[i]));
}

}  // namespace redisdb

namespace redisdb::detail {

std::vector<Args> TransactionArgs(const std::vector<Command>& commands) {
  std::vector<Args> out;
  out.reserve(commands.size() + 2);
  out.push_back({"MULTI"});
  for (const Command& c : commands) out.push_back(c.args);
  out.push_back({"EXEC"});
  return out;
}

std::vector<Reply> TransactionReplies(const std::vector<Reply>& raw, size_t count) {
  // This check comes first because it keeps front(), back() and raw[i + 1] below in range, even
  // for a count of 0.
  if (raw.size() != count + 2) return ErrorReplies(count, "redis: short transaction reply");
  if (raw.front().IsError()) return ErrorReplies(count, raw.front().str);
  const Reply& exec = raw.back();
  // An EXEC that answers an error, a non-array or another number of elements falls through to
  // per-command errors.
  if (exec.type == Reply::Type::kArray && exec.elements.size() == count) return exec.elements;
  std::string failure = exec.IsError() ? exec.str : "redis: transaction failed";
  std::vector<Reply> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // raw[0] answers MULTI, so with two commands their queue replies are raw[1] and raw[2], and
    // raw[3] is EXEC's.
    const Reply& queued = raw[i + 1];
    out.push_back(queued.IsError() ? queued : Reply::MakeError(failure));
  }
  return out;
}

std::vector<Reply> ErrorReplies(size_t count, const std::string& text) {
  return std::vector<Reply>(count, Reply::MakeError(text));
}

std::vector<Reply> RunGrouped(const std::vector<const Args*>& commands, const std::vector<NodePool*>& nodes,
                              bool* failed) {
  // Commands all bound for one server (every command of a single server) go out as they
  // are, without a list per group.
  if (!nodes.empty() && std::all_of(nodes.begin(), nodes.end(), [&](NodePool* n) { return n == nodes.front(); })) {
    try {
      return nodes.front()->RoundTrip(commands);
    } catch (const Error& e) {
      // Only ever set, not cleared on success, so the caller initialises it.
      if (failed != nullptr) *failed = true;
      return ErrorReplies(commands.size(), e.what());
    }
  }
  std::map<NodePool*, std::vector<size_t>> groups;
  // For nodes A, B, A the groups are A: 0, 2 and B: 1; A's second reply then lands in out[2].
  for (size_t i = 0; i < commands.size(); ++i) groups[nodes[i]].push_back(i);
  std::vector<Reply> out(commands.size());
  for (const auto& [node, positions] : groups) {
    std::vector<const Args*> batch;
    batch.reserve(positions.size());
    for (size_t i : positions) batch.push_back(commands[i]);
    try {
      std::vector<Reply> replies = node->RoundTrip(batch);
      for (size_t k = 0; k < positions.size(); ++k) out[positions[k]] = std::move(replies[k]);
    } catch (const Error& e) {
      // Caught per group, so the other nodes' commands still run and keep their replies.
      for (size_t i : positions) out[i] = Reply::MakeError(e.what());
      if (failed != nullptr) *failed = true;
    }
  }
  return out;
}

}  // namespace redisdb::detail
