// The registrations each client address made in the last hour, kept by this instance:
// what limits the registrations of callers who are neither the root user of "default" nor
// an application acting for the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace user::logic {

class RegistrationCounts {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `per_hour` 0 or less: no limit.
  explicit RegistrationCounts(int64_t per_hour, Clock clock = std::chrono::steady_clock::now);

  // Counts one registration from the address; false, counting nothing, when the address
  // made `per_hour` of them within the last hour.
  bool Take(const std::string& address);

 private:
  // Forgets the addresses whose last registration lies an hour back.
  void ForgetIdle(std::chrono::steady_clock::time_point now);

  const int64_t per_hour_;
  const Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>> seen_;
  size_t takes_ = 0;
};

}  // namespace user::logic
