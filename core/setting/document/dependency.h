// The deployment's dependency document: one holder read by every request thread, a fetch
// from the operations service at start, and the refresh job every 60 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/setting/reads.h"

namespace cron {
class Scheduler;
}
namespace http_client {
class Client;
}

namespace setting::logic {

// The current document, swapped whole: a reader holds the document it got for as long as
// it needs, a swap never changes it.
class DependencyHolder : public store::Dependency {
 public:
  std::shared_ptr<const json::object> Get() const override;
  void Set(json::object doc);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const json::object> doc_;
};

struct OperationService {
  std::string address;                // the base address; empty: no request is made
  std::chrono::seconds timeout{10};  // of one request
};

// The time limit of the settings' `Operation.Timeout`: 0 or less means 10 seconds.
std::chrono::seconds OperationTimeout(int64_t seconds);

// One GET of address + "/api/dependencies". A transport failure, a time limit or an answer that is
// no JSON document: 400 / setting::codes::kDependencyFailure wrapping the cause; a status outside
// 200 to 204: 400 / setting::codes::kDependencyFailure with the answer's body, blanks trimmed, as
// its message.
json::object QueryDependency(http_client::Client& http, const OperationService& service);

// Fills the holder at start and every 60 seconds on the scheduler; a failed fetch keeps
// the document there was (the job logs it).
class DependencyRefresh : public std::enable_shared_from_this<DependencyRefresh> {
 public:
  DependencyRefresh(std::shared_ptr<DependencyHolder> holder, OperationService service,
                    std::shared_ptr<http_client::Client> http);
  // The first fetch (a failure is ignored), then the job. Throws when the scheduler
  // refuses the job.
  void Start(cron::Scheduler& scheduler);
  // Takes the job off the scheduler (a run going finishes on its own).
  void Stop();
  // One run of the job.
  void Refresh();

 private:
  std::shared_ptr<DependencyHolder> holder_;
  OperationService service_;
  std::shared_ptr<http_client::Client> http_;
  cron::Scheduler* scheduler_ = nullptr;
  int64_t job_ = 0;
};

}  // namespace setting::logic
