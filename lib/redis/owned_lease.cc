/*
 * Keeps a lease as one key whose value is the owner and whose expiry ends it. Taking and renewing
 * run as server-side scripts, so comparing the owner and writing are one step. A keeper's thread
 * calls Renew in a loop and shares stopping_ and lost_ with its callers under mu_; the lease must
 * outlive the keeper.
 */
#include "lib/redis/owned_lease.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "lib/redis/client.h"
#include "lib/redis/reply.h"
#include "lib/redis/script.h"

namespace redisdb {
namespace {

// Takes a free lease, or restarts the expiry of the caller's own.
const Script& TakeScript() {
  static const Script script(R"lua(local held = redis.call("GET", KEYS[1])
if held == false then
  redis.call("SET", KEYS[1], ARGV[1], "PX", ARGV[2])
  return 1
end
if held == ARGV[1] then
  redis.call("PEXPIRE", KEYS[1], ARGV[2])
  return 1
end
return 0)lua");
  return script;
}

// A lapsed lease gives 0 here and is not set anew, so the owner learns that another may have held
// it in between.
const Script& RenewScript() {
  static const Script script(R"lua(if redis.call("GET", KEYS[1]) == ARGV[1] then
  return redis.call("PEXPIRE", KEYS[1], ARGV[2])
end
return 0)lua");
  return script;
}

}  // namespace

OwnedLease::OwnedLease(std::shared_ptr<Client> redis, std::string key, std::string owner,
                       std::chrono::milliseconds ttl)
    : redis_(std::move(redis)), key_(std::move(key)), owner_(std::move(owner)), ttl_(ttl) {}

bool OwnedLease::TryTake() {
  return parse::IntegerIsOne(redis_->Run(TakeScript(), {key_}, {owner_, std::to_string(ttl_.count())}));
}

bool OwnedLease::Renew() {
  return parse::IntegerIsOne(redis_->Run(RenewScript(), {key_}, {owner_, std::to_string(ttl_.count())}));
}

void OwnedLease::Release() { redis_->Unlock(key_, owner_); }

std::optional<std::string> OwnedLease::Holder() { return redis_->Get(key_); }

// thread_ is the last member, so the mutex and flags that Run uses exist before it starts.
LeaseKeeper::LeaseKeeper(OwnedLease& lease, std::function<void()> on_lost)
    : lease_(lease), on_lost_(std::move(on_lost)), thread_([this] { Run(); }) {}

LeaseKeeper::~LeaseKeeper() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined before the release, or a renewal still under way could find the key gone and report a
  // loss.
  thread_.join();
  try {
    lease_.Release();
  } catch (const std::exception&) {
    // The server is away: the lease lapses by its expiry.
  }
}

bool LeaseKeeper::lost() const {
  std::lock_guard lock(mu_);
  return lost_;
}

void LeaseKeeper::Run() {
  // An expiry of 30 s gives 10 s; 2 ms would give 0 and a loop without pause, hence the floor.
  const auto period = std::max(lease_.ttl() / 3, std::chrono::milliseconds(1));
  auto last_renewed = std::chrono::steady_clock::now();
  std::unique_lock lock(mu_);
  while (!cv_.wait_for(lock, period, [this] { return stopping_; })) {
    lock.unlock();
    bool held = true;
    try {
      held = lease_.Renew();
      if (held) last_renewed = std::chrono::steady_clock::now();
    } catch (const std::exception&) {
      // Not renewed this time; lost once a whole expiry passed without a renewal.
      held = std::chrono::steady_clock::now() - last_renewed < lease_.ttl();
    }
    lock.lock();
    if (!held) {
      lost_ = true;
      // Unlocked first, so the callback may call lost(). It must not destroy the keeper, whose
      // destructor joins this very thread.
      lock.unlock();
      if (on_lost_) on_lost_();
      return;
    }
  }
}

}  // namespace redisdb
