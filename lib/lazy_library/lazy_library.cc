#include "lib/lazy_library/lazy_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace lazy {

void* Library::Handle() const {
  std::call_once(opened_, [this] {
    // Local: its symbols serve only the forwarders; a library opened later that needs this
    // one still finds the loaded instance by its name.
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) open_error_ = dlerror();
  });
  if (handle_ == nullptr) throw std::runtime_error(failure_ + open_error_);
  return handle_;
}

void* Library::Entry(const char* symbol) const {
  void* entry = dlsym(Handle(), symbol);
  if (entry == nullptr) throw std::runtime_error(failure_ + soname_ + " 缺少 " + symbol);
  return entry;
}

}  // namespace lazy
