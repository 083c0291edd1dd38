// A shared library opened on the first call into it instead of with the process.
//
// Libraries that only some deployments or some requests use (the script interpreter, the
// captcha's drawing library, the PostgreSQL and MySQL clients, the HTTP client) cost their
// loading and relocation at every start when linked. A folder that uses one defines each
// entry point it calls under the library's own name with LAZY_ENTRY; the definition looks
// the library's symbol up once and forwards to it, and nothing links the library itself.
#pragma once

#include <mutex>
#include <string>

namespace lazy {

class Library {
 public:
  // soname: the name dlopen takes ("libcairo.so.2"); failure: the start of the message
  // thrown when the library or a symbol cannot be found.
  Library(const char* soname, std::string failure) : soname_(soname), failure_(std::move(failure)) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The symbol's address; throws std::runtime_error when the library or the symbol is missing.
  void* Entry(const char* symbol) const;

 private:
  void* Handle() const;

  const char* soname_;
  std::string failure_;
  mutable std::once_flag opened_;
  mutable void* handle_ = nullptr;
  mutable std::string open_error_;
};

}  // namespace lazy

// Defines the C function `name` (declared by the library's header) as a forwarder to the
// library's own, looked up on its first call. `library` names a function returning the
// folder's lazy::Library.
#define LAZY_ENTRY(library, ret, name, params, args)                                           \
  extern "C" ret name params {                                                                 \
    static const auto entry = reinterpret_cast<decltype(&name)>(library().Entry(#name));        \
    return entry args;                                                                         \
  }
