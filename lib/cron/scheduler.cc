#include "lib/cron/scheduler.h"

#include <exception>
#include <map>
#include <thread>
#include <vector>

#include "lib/log/logger.h"

namespace cron {

struct Scheduler::Entry {
  std::shared_ptr<const Schedule> schedule;
  Job job;
  Instant next;
  int64_t run_count = 0;                // under mu_
  Instant last_run = Instant::min();    // under mu_
  std::atomic<bool> running{false};
};

// What runs share with the scheduler: the count of runs going, so the destructor can wait,
// and each run's thread, joined once the run has ended (at the next dispatch, or by the
// destructor).
struct Scheduler::Shared {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> ended;

  // Joins the threads of the runs that have ended; mu is not held.
  void JoinEnded() {
    std::vector<std::thread> joined;
    {
      std::lock_guard lock(mu);
      for (const std::thread::id id : ended) {
        if (auto it = threads.find(id); it != threads.end()) {
          joined.push_back(std::move(it->second));
          threads.erase(it);
        }
      }
      ended.clear();
    }
    for (std::thread& t : joined) t.join();
  }
};

Scheduler::Scheduler(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), shared_(std::make_shared<Shared>()) {}

Scheduler::~Scheduler() {
  Stop();
  std::map<std::thread::id, std::thread> left;
  {
    std::unique_lock lock(shared_->mu);
    shared_->idle.wait(lock, [&] { return shared_->running == 0; });
    left.swap(shared_->threads);
    shared_->ended.clear();
  }
  for (auto& [id, t] : left) t.join();
}

Scheduler::EntryID Scheduler::AddFunc(std::string_view expression, Job job) {
  return AddSchedule(Parse(expression), std::move(job));
}

Scheduler::EntryID Scheduler::AddSchedule(std::shared_ptr<const Schedule> schedule, Job job) {
  auto entry = std::make_shared<Entry>();
  entry->schedule = std::move(schedule);
  entry->job = std::move(job);
  std::lock_guard lock(mu_);
  entry->next = entry->schedule->Next(clock_->Now());
  const EntryID id = next_id_++;
  entries_[id] = std::move(entry);
  wake_.notify_all();
  return id;
}

void Scheduler::Remove(EntryID id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
  wake_.notify_all();
}

std::optional<Scheduler::Status> Scheduler::StatusOf(EntryID id) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return Status{it->second->run_count, it->second->last_run, it->second->next};
}

bool Scheduler::Running(EntryID id) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(id);
  return it != entries_.end() && it->second->running;
}

void Scheduler::Start() {
  std::lock_guard lock(mu_);
  if (started_ || stopping_) return;
  started_ = true;
  loop_ = std::thread([this] { Loop(); });
}

void Scheduler::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    wake_.notify_all();
    dispatched_.notify_all();
  }
  if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
}

void Scheduler::WaitDispatched(Instant t) const {
  std::unique_lock lock(mu_);
  dispatched_.wait(lock, [&] { return stopping_ || dispatched_until_ >= t; });
}

void Scheduler::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Without mu_: what a run's end releases may call back into the scheduler.
    lock.unlock();
    shared_->JoinEnded();
    lock.lock();
    if (stopping_) break;
    const Instant now = clock_->Now();
    Instant soonest = Instant::max();
    for (const auto& [id, e] : entries_) soonest = std::min(soonest, e->next);
    if (soonest <= now) Dispatch(now);
    dispatched_until_ = now;
    dispatched_.notify_all();
    if (soonest > now) clock_->WaitUntil(wake_, lock, soonest);
  }
}

// Runs (or skips) every entry due at `now`; mu_ is held.
void Scheduler::Dispatch(Instant now) {
  for (auto& [id, entry] : entries_) {
    if (entry->next > now) continue;
    const Instant due = entry->next;
    entry->next = entry->schedule->Next(now);
    if (entry->running.exchange(true)) continue;  // the previous run is still going
    ++entry->run_count;
    entry->last_run = due;
    std::lock_guard count(shared_->mu);
    ++shared_->running;
    // Started under the lock, so the run's end (which takes it) finds its thread listed.
    std::thread run([entry = entry, shared = shared_] {
      try {
        entry->job();
      } catch (const std::exception& e) {
        logger::Errorf("定时任务执行出错: %s", e.what());
      } catch (...) {
        logger::Errorf("定时任务执行出错: %s", "unknown fault");
      }
      entry->running = false;
      std::lock_guard count(shared->mu);
      shared->ended.push_back(std::this_thread::get_id());
      if (--shared->running == 0) shared->idle.notify_all();
    });
    const std::thread::id run_id = run.get_id();
    shared_->threads.emplace(run_id, std::move(run));
  }
}

std::shared_ptr<Scheduler> InitCron(std::shared_ptr<Clock> clock) {
  auto s = std::make_shared<Scheduler>(std::move(clock));
  s->Start();
  return s;
}

}  // namespace cron
