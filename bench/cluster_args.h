// What the cluster benchmarks share: the balancers named on their command line, and a
// figure's spread over the rounds.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench_cluster {

// NAME=PORT arguments from argv[from] on: each balancer's name and port.
inline std::vector<std::pair<std::string, int>> Balancers(int argc, char** argv, int from) {
  std::vector<std::pair<std::string, int>> out;
  for (int i = from; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    out.emplace_back(arg.substr(0, eq), std::atoi(arg.c_str() + eq + 1));
  }
  return out;
}

// "min / median / max" of a figure's values.
inline std::string Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.1f / %.1f / %.1f", v.front(), v[v.size() / 2], v.back());
  return buf;
}

}  // namespace bench_cluster
