#include "core/app/allocator.h"

#include <malloc.h>

namespace app {

void TuneAllocator() {
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory));
  ::mallopt(M_ARENA_MAX, static_cast<int>(kHeaps));
}

}  // namespace app
