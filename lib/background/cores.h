// The cores this process may run on: its CPU affinity (a `taskset` or a container's
// cpuset), else the machine's hardware concurrency; at least one.
#pragma once

#include <cstddef>

namespace background {

size_t UsableCores();

}  // namespace background
