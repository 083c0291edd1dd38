#include "core/user/write/registration_counts.h"

namespace user::logic {

namespace {
constexpr std::chrono::hours kWindow{1};
constexpr size_t kSweepEvery = 1024;  // takes between two sweeps of every address
}  // namespace

RegistrationCounts::RegistrationCounts(int64_t per_hour, Clock clock)
    : per_hour_(per_hour), clock_(std::move(clock)) {}

bool RegistrationCounts::Take(const std::string& address) {
  if (per_hour_ <= 0) return true;
  const auto now = clock_();
  std::lock_guard lock(mu_);
  // Addresses that came once and never again would otherwise stay for good.
  if (++takes_ % kSweepEvery == 0) ForgetIdle(now);
  auto& times = seen_[address];
  while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
  if (static_cast<int64_t>(times.size()) >= per_hour_) return false;
  times.push_back(now);
  return true;
}

void RegistrationCounts::ForgetIdle(std::chrono::steady_clock::time_point now) {
  for (auto it = seen_.begin(); it != seen_.end();) {
    if (it->second.empty() || now - it->second.back() >= kWindow) {
      it = seen_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace user::logic
