// Calls released together, each on a thread of its own, for the tests of writers at once:
// every thread waits at one latch until all have started.
#pragma once

#include <cstddef>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace testing_support {

// The answers of call(0) ... call(n - 1), in that order.
template <class Reply>
std::vector<Reply> AtOnce(size_t n, const std::function<Reply(size_t)>& call) {
  std::vector<Reply> replies(n);
  std::latch start(static_cast<std::ptrdiff_t>(n));
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[i] = call(i);
    });
  }
  for (auto& t : threads) t.join();
  return replies;
}

}  // namespace testing_support
