// The consumer of the device-setting queue: one thread takes the items one at a time, in
// the order they were queued, and writes each through Create as the root user. An item
// ({"tableDataID", "tableId", "projectID", "data"}) that is malformed, and one whose write
// fails, is logged with its project, model and asset (never its document) and dropped. A
// clean stop writes the items already waiting, within a time limit. The queue takes
// writers from the consumer's start to its stop.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/frame/config/bounded_queue.h"
#include "core/table_record/logic.h"

namespace table_record::logic {

class Consumer {
 public:
  using Queue = frame::config::BoundedQueue<json::object>;
  Consumer(Queue& queue, std::shared_ptr<const TableRecords> records, std::string root_user);
  ~Consumer();
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;

  // Closes the queue to writers and writes what waits until `limit` has passed; what is
  // left then is logged as dropped.
  void Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void Run();
  void Handle(json::object item) const;

  Queue& queue_;
  std::shared_ptr<const TableRecords> records_;
  std::string root_user_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace table_record::logic
