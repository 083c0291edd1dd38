// How the caches report a failed step: a new error whose text is the step's message
// around the cause's text.
#pragma once

#include <exception>
#include <string_view>

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace cache {

[[noreturn]] inline void Fail(std::string_view pattern, const std::exception& cause) {
  throw errors::New(format::Sprintf(pattern, cause));
}

// Runs one step of a cache and answers what it answers; its failure becomes the step's
// message around the cause's text.
template <class F>
decltype(auto) Step(std::string_view pattern, F&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    Fail(pattern, e);
  }
}

}  // namespace cache
