// What the tests of the Redis mirrors (revocation set, session marks, the authority over
// both) share: waiting for a subscription to come or go, and the code a token check answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "lib/auth/token_authority.h"
#include "lib/errors/response_error.h"

namespace auth::mirror_testing {

// Waits for the condition with a limit a loaded machine keeps; false when it never held.
template <class F>
bool WaitFor(F&& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The code of the response error the token's check throws; 0 when the token passes.
inline int64_t CheckCode(const Auther& auth, const std::string& token) {
  try {
    auth.ParseUserID(token);
  } catch (const errors::ResponseError& e) {
    return e.code();
  }
  return 0;
}

}  // namespace auth::mirror_testing
