/*
 * Sets malloc's mapping bound once per process and trims the heap after large frees.
 */
#include "lib/http/memory_return.h"

#include <malloc.h>

#include <mutex>

namespace http {

void ReturnLargeBlocks() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingSize)); });
}

void GiveBack(std::string& text) {
  // Read before the swap, which leaves the text with only an empty string's capacity.
  const size_t released = text.capacity();
  std::string().swap(text);
  GaveBack(released);
}

void GaveBack(size_t released) {
  if (released >= kGiveBackSize) ::malloc_trim(0);
}

}  // namespace http
