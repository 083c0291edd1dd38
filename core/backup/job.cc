#include "core/backup/job.h"

#include <exception>
#include <utility>
#include <vector>

#include "lib/crypto/random_id.h"
#include "lib/log/logger.h"
#include "lib/redis/client.h"
#include "lib/redis/owned_lease.h"

namespace backup::logic {

bool JobContext::Ended() const {
  if (cancelled_.load() || std::chrono::steady_clock::now() >= deadline_) return true;
  if (!asked_to_stop_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_ask_) return false;
  next_ask_ = now + std::chrono::seconds(1);
  if (asked_to_stop_()) cancelled_.store(true);
  return cancelled_.load();
}

Slot::Slot(Options options) : options_(std::move(options)) {
  if (options_.instance.empty()) options_.instance = crypto::NewUUID();
}

// The project in braces: a cluster keeps a project's keys on one node.
std::string Slot::LeaseKey(const std::string& project) const { return "{" + project + "}:backup:slot"; }

std::string Slot::StopKey(const std::string& project, const std::string& task) const {
  return "{" + project + "}:backup:stop:" + task;
}

bool Slot::TryStart(const std::string& project, const std::string& task,
                    std::function<void(const JobContext&)> run) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    Job& job = jobs_[project];
    if (job.running && job.context && job.context->finishing()) {
      ended_.wait_for(lock, options_.finish_wait, [&] { return closed_ || !job.running; });
    }
    if (closed_ || job.running) return false;
    // Held here while the lease is asked for, so no second start of the project slips in.
    job.running = true;
    job.task = task;
    job.context.reset();
  }
  const auto give_back = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_[project].running = false;
    ended_.notify_all();
  };
  std::function<bool()> asked_to_stop;
  if (options_.redis) {
    try {
      redisdb::OwnedLease lease(options_.redis, LeaseKey(project), Owner(task), options_.lease);
      if (!lease.TryTake()) {
        give_back();
        return false;
      }
      // A pause left for an earlier run of this task is not this run's.
      options_.redis->Del({StopKey(project, task)});
    } catch (...) {
      give_back();
      throw;
    }
    asked_to_stop = [redis = options_.redis, key = StopKey(project, task)] {
      try {
        return redis->Exists({key}) > 0;
      } catch (const std::exception&) {
        return false;  // asked again a second later
      }
    };
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_) {
    // Closed while the lease was asked for: nothing starts, and the lease goes back.
    lock.unlock();
    give_back();
    if (options_.redis) {
      try {
        redisdb::OwnedLease(options_.redis, LeaseKey(project), Owner(task), options_.lease).Release();
      } catch (const std::exception&) {
        // It lapses by its expiry.
      }
    }
    return false;
  }
  Job& job = jobs_[project];
  job.context = std::make_shared<JobContext>(options_.limit, std::move(asked_to_stop));
  // The thread of the project's job before has ended its work; it is joined here.
  if (job.thread.joinable()) job.thread.join();
  job.thread = std::thread([this, project, task, context = job.context, run = std::move(run)] {
    Run(project, task, context, run);
  });
  return true;
}

void Slot::Run(const std::string& project, const std::string& task, const std::shared_ptr<JobContext>& context,
               const std::function<void(const JobContext&)>& run) {
  {
    std::optional<redisdb::OwnedLease> lease;
    std::optional<redisdb::LeaseKeeper> keeper;
    if (options_.redis) {
      lease.emplace(options_.redis, LeaseKey(project), Owner(task), options_.lease);
      // Another instance may take the project over once the lease lapsed: the job stops.
      keeper.emplace(*lease, [context, project, task] {
        logger::Errorf("项目[%s]的备份任务[%s]无法续期任务租约，任务停止", project, task);
        context->Cancel();
      });
    }
    try {
      run(*context);
    } catch (const std::exception& e) {
      logger::Errorf("备份任务异常结束: %s", e.what());
    }
    context->Cancel();
    // The keeper releases the lease here: the job's last writes are done.
  }
  std::lock_guard<std::mutex> lock(mu_);
  Job& job = jobs_[project];
  if (job.context == context) job.running = false;
  ended_.notify_all();
}

bool Slot::Pause(const std::string& project, const std::string& task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = jobs_.find(project);
    if (it != jobs_.end() && it->second.running && it->second.task == task) {
      if (it->second.context) it->second.context->Cancel();
      return true;
    }
  }
  if (!options_.redis) return false;
  try {
    // The job runs on another instance, which looks for the mark every second.
    if (Live(project, task).value_or(false)) {
      options_.redis->Set(StopKey(project, task), "1",
                          std::chrono::duration_cast<std::chrono::milliseconds>(options_.limit));
      return true;
    }
  } catch (const std::exception& e) {
    logger::Errorf("项目[%s]暂停备份任务[%s]失败:%s", project, task, e.what());
  }
  return false;
}

bool Slot::Holds(const std::string& project, const std::string& task) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = jobs_.find(project);
  return it != jobs_.end() && it->second.running && it->second.task == task;
}

std::optional<bool> Slot::Live(const std::string& project, const std::string& task) const {
  if (Holds(project, task)) return true;
  if (!options_.redis) return false;
  try {
    const std::optional<std::string> holder = options_.redis->Get(LeaseKey(project));
    return holder && holder->size() > task.size() && holder->ends_with("/" + task);
  } catch (const std::exception& e) {
    logger::Errorf("项目[%s]读取备份任务租约失败:%s", project, e.what());
    return std::nullopt;
  }
}

bool Slot::Busy() const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [project, job] : jobs_) {
    if (job.running) return true;
  }
  return false;
}

void Slot::WaitEnded(const std::string& project, const std::string& task) const {
  std::unique_lock<std::mutex> lock(mu_);
  ended_.wait(lock, [&] {
    auto it = jobs_.find(project);
    return it == jobs_.end() || !it->second.running || it->second.task != task;
  });
}

void Slot::WaitFree() const {
  std::unique_lock<std::mutex> lock(mu_);
  ended_.wait(lock, [&] {
    for (const auto& [project, job] : jobs_) {
      if (job.running) return false;
    }
    return true;
  });
}

void Slot::Close() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    for (auto& [project, job] : jobs_) {
      if (job.context) job.context->Cancel();
      if (job.thread.joinable()) threads.push_back(std::move(job.thread));
    }
  }
  for (auto& t : threads) t.join();
}

}  // namespace backup::logic
