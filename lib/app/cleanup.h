// The clean-ups of what start-up built, run newest first: at shutdown, and on a start-up
// failure for whatever was built before the failing step.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace app {

class CleanupChain {
 public:
  CleanupChain() = default;
  CleanupChain(CleanupChain&&) = default;
  CleanupChain& operator=(CleanupChain&&) = default;
  CleanupChain(const CleanupChain&) = delete;
  CleanupChain& operator=(const CleanupChain&) = delete;
  // Runs whatever is left if nobody ran the chain (a start-up step threw).
  ~CleanupChain() { Run(); }

  void Add(std::string name, std::function<void()> cleanup);
  // Appends another chain; its steps run before the ones already here.
  void Add(CleanupChain&& other);

  // Runs every step once, newest first. A step that throws is logged; the rest still run.
  void Run() noexcept;

  bool Empty() const { return steps_.empty(); }
  // The names of the steps in the order Run would take them.
  std::vector<std::string> Names() const;

 private:
  struct Step {
    std::string name;
    std::function<void()> run;
  };
  std::vector<Step> steps_;
};

}  // namespace app
