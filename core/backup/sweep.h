// The minute's sweep of every registered project: the jobs whose process died ended, their
// partial folders and the dead uploads' staging removed (Backup::EndAbandoned). Start-up
// sweeps once as it schedules the plans; this keeps sweeping while the process runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace frame {
class Projects;
}

namespace backup::logic {

class Backup;

class Sweep {
 public:
  Sweep(std::shared_ptr<const Backup> backups, std::shared_ptr<const frame::Projects> projects,
        std::chrono::steady_clock::duration period = std::chrono::minutes(1));
  ~Sweep() { Close(); }
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  // Every registered project once, now.
  void Once() const;
  // Ends the sweeps; a running one finishes first.
  void Close();

 private:
  void Run();

  std::shared_ptr<const Backup> backups_;
  std::shared_ptr<const frame::Projects> projects_;
  std::chrono::steady_clock::duration period_;
  std::mutex mu_;
  std::condition_variable closing_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace backup::logic
