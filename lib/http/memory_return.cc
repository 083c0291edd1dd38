#include "lib/http/memory_return.h"

#include <malloc.h>

namespace http {

void GiveBack(std::string& text) {
  const size_t released = text.capacity();
  std::string().swap(text);
  GaveBack(released);
}

void GaveBack(size_t released) {
  if (released >= kGiveBackSize) ::malloc_trim(0);
}

}  // namespace http
