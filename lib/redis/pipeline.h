// Pipelines: operations queued and sent together. A plain pipeline sends the queue in one
// round trip per server; a transactional one wraps it in MULTI and EXEC so that the server
// applies it as one step. A pipeline belongs to the thread that made it.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "lib/redis/commands.h"
#include "lib/redis/executor.h"
#include "lib/redis/script.h"

namespace redisdb {

// The outcome of one queued command, known once its pipeline has run.
template <class T>
class Result {
 public:
  bool Ready() const { return ready_; }
  // The value; throws the command's failure, or Error when the pipeline has not run.
  const T& Value() const {
    if (!ready_) throw Error("redis: pipeline has not run");
    if (failure_) std::rethrow_exception(failure_);
    return *value_;
  }
  std::exception_ptr Failure() const { return failure_; }

 private:
  friend class Pipeline;
  std::optional<T> value_;
  std::exception_ptr failure_;
  bool ready_ = false;
};

template <class T>
using Queued = std::shared_ptr<const Result<T>>;

class Pipeline : public Commands<Pipeline, Queued> {
 public:
  Pipeline(std::shared_ptr<Executor> executor, bool transaction)
      : executor_(std::move(executor)), transaction_(transaction) {}

  // Queues the script; a transaction sends its source, a plain pipeline its digest (and
  // the source afterwards, should the server not know it).
  Queued<Reply> Run(const Script& script, const std::vector<std::string>& keys = {},
                    const std::vector<std::string>& args = {});

  size_t Len() const { return queue_.size(); }

  // Sends the queue, fills every result, empties the queue and throws the first failure
  // among the commands. A missing key is no failure.
  void Exec();

 private:
  friend class Commands<Pipeline, Queued>;

  // One queued command: its result, and how a reply fills it. Plain pointers rather than
  // a closure, so that queueing a command allocates nothing besides its result.
  struct Entry {
    Command command;
    std::optional<Command> fallback;  // sent when the reply is NOSCRIPT
    std::shared_ptr<void> result;     // a Result<T>
    void (*parse)();                  // T (*)(const Reply&), restored by fill
    std::exception_ptr (*fill)(void* result, void (*parse)(), const Reply& reply);
  };

  template <class T>
  static std::exception_ptr Fill(void* target, void (*parse)(), const Reply& r) {
    auto* result = static_cast<Result<T>*>(target);
    result->ready_ = true;
    try {
      result->value_ = reinterpret_cast<T (*)(const Reply&)>(parse)(r);
    } catch (...) {
      result->failure_ = std::current_exception();
    }
    return result->failure_;
  }

  template <class T>
  Queued<T> Issue(Command c, T (*parse)(const Reply&), std::optional<Command> fallback = std::nullopt) {
    auto result = std::make_shared<Result<T>>();
    queue_.push_back(Entry{std::move(c), std::move(fallback), result, reinterpret_cast<void (*)()>(parse), &Fill<T>});
    return result;
  }

  std::shared_ptr<Executor> executor_;
  bool transaction_;
  std::vector<Entry> queue_;
};

}  // namespace redisdb
