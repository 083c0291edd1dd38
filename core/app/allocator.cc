#include "core/app/allocator.h"

#include <malloc.h>

namespace app {

void TuneAllocator() { ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory)); }

}  // namespace app
