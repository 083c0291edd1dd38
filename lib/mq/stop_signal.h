// The stop request of a receiving or watching task, with waits that end early on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mq {

class StopSignal {
 public:
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

  bool stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }

  // Waits for the delay; true when the stop came first.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> delay) {
    std::unique_lock lock(mu_);
    return wake_.wait_for(lock, delay, [this] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace mq
