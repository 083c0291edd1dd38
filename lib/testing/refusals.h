// What the tests of every domain ask of a document or a refusal: a document from JSON
// text, and the code or status of the service error a call throws.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

#include "lib/errors/response_error.h"
#include "lib/json/json.h"

namespace testing_support {

inline json::object Doc(std::string_view text) { return json::Parse(text).as_object(); }

// The code of the ResponseError that f throws; 0 when it throws none, -1 for another error.
template <class F>
int64_t CodeOf(F&& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e.code();
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

// The HTTP status of the ResponseError that f throws; 0 when it throws none, -1 for
// another error.
template <class F>
int64_t StatusOf(F&& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e.status_code();
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

}  // namespace testing_support
