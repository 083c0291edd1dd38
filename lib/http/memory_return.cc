#include "lib/http/memory_return.h"

#include <malloc.h>

#include <mutex>

namespace http {

void ReturnLargeBlocks() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kGiveBackSize));
    // A fixed mapping bound leaves the trim bound at its default of 128 KiB, where the
    // allocator gives pages back (and faults them in again) on nearly every free of a busy
    // thread's arena. The bound it would have set beside the mapping bound holds instead;
    // GaveBack still trims after a large body.
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kGiveBackSize));
  });
}

void GiveBack(std::string& text) {
  const size_t released = text.capacity();
  std::string().swap(text);
  GaveBack(released);
}

void GaveBack(size_t released) {
  if (released >= kGiveBackSize) ::malloc_trim(0);
}

}  // namespace http
