// A timed firing (a plan's run at its due time, a daily job's day) done once across the
// instances that all fire it: the first to take its owned lease runs it, renewing the lease
// while the run lasts, and marks the firing done at its end. The others find it done, or
// wait while its lease is held; when the holder dies its lease lapses after `ttl`, and
// one of the waiting instances takes the firing over and runs it again from the start, so
// each kind of work must be safe to run twice.
//
//   redisdb::FiringOnce firing(redis, "logRetention:p1:plan7:1700000000", redisdb::InstanceOwner());
//   firing.Run(pause, [&](const redisdb::FiringOnce::Lost& lost) { ... });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/redis/owned_lease.h"

namespace redisdb {

class Client;

// This process as the owner of its leases: host, process id and a random part, so that a
// restarted instance on the same host is another owner.
const std::string& InstanceOwner();

struct FiringTimes {
  // The lease's expiry: a dead holder's firing is taken over within ttl + poll.
  std::chrono::milliseconds ttl = std::chrono::seconds(30);
  // How often a waiting instance looks again.
  std::chrono::milliseconds poll = std::chrono::seconds(5);
  // How long the done mark is kept: past the last instance that could still fire it.
  std::chrono::milliseconds done_kept = std::chrono::hours(26);
};

class FiringOnce {
 public:
  enum class Outcome {
    kRan,          // this instance ran it
    kDone,         // another instance had run it
    kHeld,         // another instance holds it now (TryRun only)
    kStopped,      // the wait was ended by `pause`
  };
  // `work` gets `lost`, which turns true when the lease was lost (the server away for a
  // whole expiry, or the firing taken over): long work should stop then.
  using Lost = std::function<bool()>;
  using Work = std::function<void(const Lost& lost)>;
  // Waits `d`; false when the caller is stopping.
  using Pause = std::function<bool(std::chrono::milliseconds d)>;

  // `owner` names the process (InstanceOwner); each FiringOnce holds its lease as an owner
  // of its own beside it. Without Redis (`redis` null) every firing runs here.
  FiringOnce(std::shared_ptr<Client> redis, std::string key, std::string owner, FiringTimes times = {});

  // Runs the work when nobody ran or holds the firing. A failing server throws
  // redisdb::Error; what `work` throws passes through, the firing marked done all the same
  // (a failed run is logged by its work, not repeated by another instance).
  Outcome TryRun(const Work& work);
  // TryRun until the firing is done somewhere, looking again every `poll`.
  Outcome Run(const Pause& pause, const Work& work);

  const std::string& key() const { return key_; }

 private:
  bool Done();
  void MarkDone();

  std::shared_ptr<Client> redis_;
  std::string key_;
  FiringTimes times_;
  OwnedLease lease_;
};

}  // namespace redisdb
