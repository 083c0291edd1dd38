#include "lib/redis/firing_once.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <random>
#include <utility>

#include "lib/redis/client.h"
#include "lib/redis/reply.h"

namespace redisdb {

namespace {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "host";
  return name;
}

// Each firing taken is its own owner, so that two takers in one process (two instances in
// a test, or a firing looked at again while the first is running) never share a lease.
std::string TakerOf(const std::string& owner) {
  static std::atomic<uint64_t> taken{0};
  return owner + "#" + std::to_string(++taken);
}

}  // namespace

const std::string& InstanceOwner() {
  static const std::string owner = [] {
    std::random_device seed;
    std::mt19937_64 random(seed());
    return HostName() + ":" + std::to_string(getpid()) + ":" + std::to_string(random() % 1000000000);
  }();
  return owner;
}

FiringOnce::FiringOnce(std::shared_ptr<Client> redis, std::string key, std::string owner, FiringTimes times)
    : redis_(redis), key_(std::move(key)), times_(times), lease_(std::move(redis), key_ + ":lease", TakerOf(owner), times.ttl) {}

bool FiringOnce::Done() { return redis_->Exists({key_ + ":done"}) > 0; }

void FiringOnce::MarkDone() {
  redis_->Set(key_ + ":done", lease_.owner(), std::chrono::duration_cast<std::chrono::milliseconds>(times_.done_kept));
}

FiringOnce::Outcome FiringOnce::TryRun(const Work& work) {
  if (!redis_) {
    work([] { return false; });
    return Outcome::kRan;
  }
  if (Done()) return Outcome::kDone;
  if (!lease_.TryTake()) return Outcome::kHeld;
  // Looked at again under the lease: a holder marks the firing done before it releases.
  if (Done()) {
    lease_.Release();
    return Outcome::kDone;
  }
  // The keeper renews while the work lasts and releases the lease when it goes, after the
  // mark: an instance that takes the lease next finds the firing done.
  LeaseKeeper keeper(lease_);
  const auto mark = [&] {
    // A lost lease may have passed to another instance, which marks the firing itself.
    if (!keeper.lost()) MarkDone();
  };
  try {
    work([&keeper] { return keeper.lost(); });
  } catch (...) {
    try {
      mark();
    } catch (const std::exception&) {
      // unmarked: another instance runs it again, which each kind of work allows
    }
    throw;
  }
  mark();
  return Outcome::kRan;
}

FiringOnce::Outcome FiringOnce::Run(const Pause& pause, const Work& work) {
  for (;;) {
    const Outcome outcome = TryRun(work);
    if (outcome != Outcome::kHeld) return outcome;
    if (!pause(times_.poll)) return Outcome::kStopped;
  }
}

}  // namespace redisdb
