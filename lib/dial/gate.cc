/*
 * Holds the state of one server under a mutex: Admit() decides, and the reports through
 * Succeeded() and Failed() move the state on. The first failure sets away_ and next_; after the
 * pause in_flight_ marks the single dial let through. That dial must be reported, since while away
 * the gate stays shut until a report clears in_flight_.
 */
#include "lib/dial/gate.h"

#include <algorithm>

namespace dial {

Gate::Gate(GateOptions options, Clock clock)
    : options_(options), clock_(std::move(clock)), random_(std::random_device{}()) {}

std::chrono::steady_clock::time_point Gate::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool Gate::Admit(std::string* why) {
  std::lock_guard lock(mu_);
  if (away_ && (in_flight_ || Now() < next_)) {
    if (why) *why = why_;
    return false;
  }
  if (away_) in_flight_ = true;
  ++dials_;
  return true;
}

void Gate::Succeeded() {
  std::lock_guard lock(mu_);
  away_ = false;
  in_flight_ = false;
  pause_ = std::chrono::milliseconds(0);
  why_.clear();
}

void Gate::Failed(const std::string& why) {
  std::lock_guard lock(mu_);
  why_ = why;
  if (!away_) {
    pause_ = options_.first_pause;
  } else if (in_flight_) {
    // With a first pause of 100 ms and a cap of 400 ms the pauses run 100, 200, 400, 400.
    pause_ = std::min(options_.max_pause, pause_ * 2);
  } else {
    return;  // a dial that went out before the server was known away: the pause stands
  }
  away_ = true;
  in_flight_ = false;
  std::uniform_real_distribution<double> spread(1 - options_.jitter, 1 + options_.jitter);
  // A pause of 1000 ms with jitter 0.2 ends 800 to 1200 ms from now.
  next_ = Now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double, std::milli>(pause_.count() * spread(random_)));
}

uint64_t Gate::dials() const {
  std::lock_guard lock(mu_);
  return dials_;
}

bool Gate::away() const {
  std::lock_guard lock(mu_);
  return away_;
}

}  // namespace dial
