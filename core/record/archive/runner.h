// The runner of the one-time archive and clean runs: hour-long jobs, so not the short
// follow-up executor. A few workers; one run at a time per project and model (a clean of
// a model waits for the archive of that model); each run sees the time limit and the
// shutdown through its `Going`, between its batches; Close cancels and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace record::archive::logic {

class Runner {
 public:
  // Whether a run may go on: neither past its limit nor the runner closing.
  using Going = std::function<bool()>;
  using Run = std::function<void(const Going&)>;

  explicit Runner(size_t workers = 2, std::chrono::seconds limit = std::chrono::hours(1));
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // False when the runner is closed.
  bool Post(std::string key, Run run);
  // Waits until no run is queued or running.
  void WaitIdle();
  void Close();

 private:
  struct Task {
    std::string key;
    Run run;
  };
  void Work();

  std::chrono::seconds limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Task> queue_;
  std::set<std::string> busy_;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace record::archive::logic
