// The process's memory as the kernel counts it, for benchmarks that report what a run
// holds above idle.
#pragma once

#include <fstream>
#include <string>

namespace bench_memory {

// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB.
inline double StatusMiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// The peak ("VmHWM") starts again from the current resident set.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench_memory
