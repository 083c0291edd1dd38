// The figures of a closed-loop run under many clients: each client's latencies gathered
// into requests per second, p50 and p99, beside the failed answers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench_loop {

struct Result {
  double per_second = 0, p50_ms = 0, p99_ms = 0;
  int64_t failed = 0;
};

// `latencies`: per client, in ms, over a run of `seconds`.
inline Result Summed(const std::vector<std::vector<double>>& latencies, double seconds, int64_t failed) {
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.failed = failed;
  if (all.empty()) return r;
  r.per_second = static_cast<double>(all.size()) / seconds;
  r.p50_ms = all[all.size() / 2];
  r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

}  // namespace bench_loop
