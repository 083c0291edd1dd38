// Dials to one server after it failed: one at a time, each after a growing, jittered pause.
//
// While the server answers, every caller dials as it needs (a pool filling up). After a
// failed dial the server counts as away: callers ask Admit() first and, until the pause is
// over, fail at once with the last dial's error instead of dialling; then a single caller
// dials (the others still fail at once), and its success ends the pause for all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace dial {

struct GateOptions {
  std::chrono::milliseconds first_pause{100};
  std::chrono::milliseconds max_pause{2000};
  double jitter = 0.2;  // each pause drawn from [pause*(1-jitter), pause*(1+jitter)]
};

class Gate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Gate(GateOptions options = {}, Clock clock = nullptr);

  // A dial may go out now: true, and the caller reports its end with Succeeded() or
  // Failed(). False while the server is away and the pause is running or another dial is
  // in flight; *why then holds the last dial's error.
  bool Admit(std::string* why);
  void Succeeded();
  void Failed(const std::string& why);

  // Every dial admitted so far, for the counts of tests and benchmarks.
  uint64_t dials() const;
  bool away() const;

 private:
  std::chrono::steady_clock::time_point Now() const;

  const GateOptions options_;
  const Clock clock_;
  mutable std::mutex mu_;
  std::mt19937 random_;
  bool away_ = false;
  bool in_flight_ = false;  // the one dial of a pause
  std::chrono::milliseconds pause_{0};
  std::chrono::steady_clock::time_point next_{};
  std::string why_;
  uint64_t dials_ = 0;
};

// Runs dial() under the gate: its value, or the gate's refusal as the exception that
// refuse(why) builds. A dial that throws is reported failed with its what() and rethrown.
template <class Dial, class Refuse>
auto Through(Gate& gate, Dial&& dial, Refuse&& refuse) -> decltype(dial()) {
  std::string why;
  if (!gate.Admit(&why)) throw refuse(why);
  try {
    auto out = dial();
    gate.Succeeded();
    return out;
  } catch (const std::exception& e) {
    gate.Failed(e.what());
    throw;
  }
}

}  // namespace dial
