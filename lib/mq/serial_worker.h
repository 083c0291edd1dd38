// A task that runs queued jobs one after the other, so that the messages of one
// subscription reach its handler in order without holding up other subscriptions.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mq {

class SerialWorker {
 public:
  // A full queue makes Post wait, which slows the sender instead of growing without end.
  explicit SerialWorker(size_t capacity = 1024);
  ~SerialWorker();  // runs what is queued, then ends
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void Post(std::function<void()> job);

 private:
  // Shared with the task, so that a worker dropped by one of its own jobs stays valid
  // until the task has ended.
  struct State {
    size_t capacity;
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
  };
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread task_;
};

}  // namespace mq
