/*
 * Runs each move on a thread of its own, with a mutex per project to make them take turns. Start,
 * ending threads and Stop meet under mu_, which guards the job list and the active count. A
 * running move ends early only if it polls the callback it is given.
 */
#include "core/log_retention/movers.h"

#include <exception>

#include "lib/log/logger.h"

namespace log_retention::logic {

void Movers::Start(const std::string& project, Move move) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  JoinFinished();
  std::shared_ptr<std::mutex>& turn = per_project_[project];
  if (!turn) turn = std::make_shared<std::mutex>();
  ++active_;
  // The thread keeps a reference to this Job; std::list keeps it valid through later inserts,
  // other erases and the swap in Stop.
  Job& job = jobs_.emplace_back();
  job.thread = std::thread([this, turn, move = std::move(move), &job] {
    {
      std::lock_guard one(*turn);
      // The limit counts from winning the turn, so time spent waiting is not charged.
      const auto deadline = std::chrono::steady_clock::now() + limit_;
      const Stopped stopped = [this, deadline] { return stop_.load() || std::chrono::steady_clock::now() >= deadline; };
      try {
        if (!stopped()) move(stopped);
      } catch (const std::exception& e) {
        logger::Errorf("操作日志归档失败: %s", e.what());
      }
    }
    std::lock_guard lock(mu_);
    job.done = true;
    if (--active_ == 0) idle_.notify_all();
  });
}

void Movers::JoinFinished() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

void Movers::Stop() {
  std::list<Job> jobs;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    stop_ = true;
    jobs.swap(jobs_);
  }
  // Joined without mu_, because an ending thread needs mu_ to mark itself done; holding it here
  // would deadlock.
  for (auto& job : jobs) job.thread.join();
}

void Movers::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return active_ == 0; });
}

}  // namespace log_retention::logic
