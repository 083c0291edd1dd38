/*
 * Sends queued commands together and hands each reply to its waiting result. Run queues a script;
 * Exec takes the queue, sends it, resends scripts the server did not know and fills the results in
 * queue order.
 */
#include "lib/redis/pipeline.h"

namespace redisdb {

Queued<Reply> Pipeline::Run(const Script& script, const std::vector<std::string>& keys,
                            const std::vector<std::string>& args) {
  // No fallback here: a resend would run outside the transaction's single step.
  if (transaction_) return Issue(EvalCommand(script, false, keys, args), &parse::Any);
  return Issue(EvalCommand(script, true, keys, args), &parse::Any, EvalCommand(script, false, keys, args));
}

void Pipeline::Exec() {
  // Taken out first, so the pipeline is empty even when sending throws.
  std::vector<Entry> queue = std::move(queue_);
  queue_.clear();
  if (queue.empty()) return;
  std::vector<Command> commands;
  commands.reserve(queue.size());
  for (Entry& e : queue) commands.push_back(std::move(e.command));
  std::vector<Reply> replies =
      transaction_ ? executor_->ExecuteTransaction(commands) : executor_->ExecuteBatch(commands);
  std::exception_ptr first;
  for (size_t i = 0; i < queue.size(); ++i) {
    if (queue[i].fallback && IsNoScript(replies[i])) {
      try {
        replies[i] = executor_->Execute(*queue[i].fallback);
      } catch (const Error& e) {
        replies[i] = Reply::MakeError(e.what());
      }
    }
    // Goes on after a failure, so every result is ready before the first failure is rethrown.
    std::exception_ptr failure = queue[i].fill(queue[i].result.get(), queue[i].parse, replies[i]);
    if (failure && !first) first = failure;
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace redisdb
