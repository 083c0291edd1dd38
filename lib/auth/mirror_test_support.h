// What the tests of the Redis mirrors (revocation set, session marks, the authority over
// both) share: waiting for a subscription to come or go.
#pragma once

#include <chrono>
#include <thread>

namespace auth::mirror_testing {

// Waits for the condition with a limit a loaded machine keeps; false when it never held.
template <class F>
bool WaitFor(F&& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace auth::mirror_testing
