// The runner of the archive movers: long jobs that outlive their request. One mover per
// project at a time (a second waits for the first), each within its time limit, told to
// stop and joined at shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace log_retention::logic {

class Movers {
 public:
  // Answers true once the mover is to end: shutdown, or its time limit passed.
  using Stopped = std::function<bool()>;
  using Move = std::function<void(const Stopped&)>;

  explicit Movers(std::chrono::seconds limit = std::chrono::seconds(3600)) : limit_(limit) {}
  ~Movers() { Stop(); }
  Movers(const Movers&) = delete;
  Movers& operator=(const Movers&) = delete;

  // Runs `move` on a thread of its own once the project's earlier movers have ended. After
  // Stop nothing starts.
  void Start(const std::string& project, Move move);
  // Tells every mover to stop and joins them; idempotent.
  void Stop();
  // Blocks until no mover runs or waits (for tests and benchmarks).
  void WaitIdle();

 private:
  struct Job {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void JoinFinished();  // mu_ held

  const std::chrono::seconds limit_;
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;
  bool stopping_ = false;
  std::atomic<bool> stop_{false};
  std::map<std::string, std::shared_ptr<std::mutex>> per_project_;
  std::list<Job> jobs_;
};

}  // namespace log_retention::logic
