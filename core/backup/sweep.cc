/*
 * Runs one background thread that, once per period, lists the registered projects and has the
 * backup logic end the abandoned jobs of each. Run waits under mu_, and Close sets closed_ under
 * the same mutex, wakes it and joins. A failure in one project is logged and the pass goes on.
 */
#include "core/backup/sweep.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/backup/logic_impl.h"
#include "core/frame/module/projects.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"

namespace backup::logic {

// thread_ is the last member declared, so the mutex, the condition variable and closed_ exist
// before Run touches them.
Sweep::Sweep(std::shared_ptr<const Backup> backups, std::shared_ptr<const frame::Projects> projects,
             std::chrono::steady_clock::duration period)
    : backups_(std::move(backups)), projects_(std::move(projects)), period_(period), thread_([this] { Run(); }) {}

void Sweep::Once() const {
  std::vector<json::object> projects;
  try {
    projects = projects_->List(ctx::Background());
  } catch (const std::exception& e) {
    logger::Errorf("查询项目错误,%s", e.what());
    return;
  }
  for (const json::object& p : projects) {
    const std::string project = json::TextAt(p, "id");
    if (project.empty()) continue;
    try {
      backups_->EndAbandoned(ctx::Background(), project);
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]结束遗留的备份任务失败:%s", project, e.what());
    }
  }
}

void Sweep::Run() {
  std::unique_lock lock(mu_);
  while (!closing_.wait_for(lock, period_, [this] { return closed_; })) {
    // The lock is dropped for the pass, so Close can set closed_ meanwhile; the next wait sees it
    // at once and ends the loop.
    lock.unlock();
    Once();
    lock.lock();
  }
}

void Sweep::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  closing_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace backup::logic
