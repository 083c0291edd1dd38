#include "core/app/allocator.h"

#include <malloc.h>

#include <cstdlib>

namespace app {

void TuneAllocator() {
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory));
  // The allocator's own variable, where it is set, stands.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, static_cast<int>(kHeaps));
}

}  // namespace app
