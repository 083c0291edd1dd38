// Work a request hands to the moment its answer has been written (or its write failed):
// what the caller does not wait for. The serving edge (the HTTP session, the gRPC call)
// owns one hook per request and releases it once the answer is out; code that runs for
// the request queues its tasks on it through the request's context. Without a hook (work
// outside any request) a task runs at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/context/context.h"

namespace ctx {

class AfterAnswer {
 public:
  AfterAnswer();
  ~AfterAnswer();  // releases what is still held: nothing handed to it is lost
  AfterAnswer(const AfterAnswer&) = delete;
  AfterAnswer& operator=(const AfterAnswer&) = delete;

  // Holds the task until Release; once released, runs it at once. Tasks log their own
  // failures: a throw is swallowed so that the rest still run.
  void Add(std::function<void()> task);
  // Runs the held tasks in the order given, on the calling thread. Safe to call twice.
  void Release();

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> held_;
  bool released_ = false;
};

// The context carries the hook weakly: the edge owns it, and a task that holds the
// context makes no cycle with it.
inline const Key<std::weak_ptr<AfterAnswer>> kAfterAnswerKey{"afterAnswer"};

inline Context WithAfterAnswer(const Context& c, const std::shared_ptr<AfterAnswer>& hook) {
  return c.With(kAfterAnswerKey, std::weak_ptr<AfterAnswer>(hook));
}

// Hands the task to the request's hook, or runs it now when there is none.
void RunAfterAnswer(const Context& c, std::function<void()> task);

// Waits until every hook of the process was released and its tasks ran, at most `limit`
// (tests and benchmarks: what a served answer left behind has been handed on).
bool WaitAfterAnswers(std::chrono::milliseconds limit);

}  // namespace ctx
