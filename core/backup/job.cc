#include "core/backup/job.h"

#include "lib/log/logger.h"

namespace backup::logic {

bool Slot::TryStart(const std::string& project, const std::string& task,
                    std::function<void(const JobContext&)> run) {
  std::lock_guard<std::mutex> lock(mu_);
  if (busy_ || closed_) return false;
  busy_ = true;
  project_ = project;
  task_ = task;
  context_ = std::make_shared<JobContext>(limit_);
  // The thread of the job before has ended its work; it is joined here.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this, context = context_, run = std::move(run)] {
    try {
      run(*context);
    } catch (const std::exception& e) {
      logger::Errorf("备份任务异常结束: %s", e.what());
    }
    context->Cancel();
    std::lock_guard<std::mutex> lock(mu_);
    busy_ = false;
    ended_.notify_all();
  });
  return true;
}

bool Slot::Pause(const std::string& project, const std::string& task) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!busy_ || project != project_ || task != task_ || !context_) return false;
  context_->Cancel();
  return true;
}

bool Slot::ShouldStop() const {
  std::lock_guard<std::mutex> lock(mu_);
  return context_ != nullptr && context_->Ended();
}

bool Slot::Busy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_;
}

void Slot::WaitEnded(const std::string& project, const std::string& task) const {
  std::unique_lock<std::mutex> lock(mu_);
  ended_.wait(lock, [&] { return !busy_ || project_ != project || task_ != task; });
}

bool Slot::Holds(const std::string& project, const std::string& task) const {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_ && project_ == project && task_ == task;
}

void Slot::WaitFree() const {
  std::unique_lock<std::mutex> lock(mu_);
  ended_.wait(lock, [&] { return !busy_; });
}

void Slot::Wait() {
  std::thread done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    done = std::move(thread_);
  }
  if (done.joinable()) done.join();
}

void Slot::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    if (context_) context_->Cancel();
  }
  Wait();
}

}  // namespace backup::logic
