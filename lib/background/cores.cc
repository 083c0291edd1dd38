/*
 * Counts the CPUs in the calling thread's affinity mask, as the kernel reports it.
 */
#include "lib/background/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace background {

size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  // hardware_concurrency may answer 0, hence the floor.
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace background
