// Tests reach the real servers started by scripts/services.sh through environment
// variables (CORE_TEST_REDIS=127.0.0.1:port, ...). A test whose server is absent is
// skipped with a message on a developer machine and fails when CI=true.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace testing_support {

// The value of the variable, or nullopt when it is unset or empty.
std::optional<std::string> ServerAddress(const char* variable);

bool InCI();

// A fresh folder under the system's temporary folder, removed by the caller.
std::string MakeTempDir(const std::string& prefix);

}  // namespace testing_support

// Puts the server address named by `variable` into `out`, or skips (fails in CI).
#define REQUIRE_SERVER(out, variable)                                                   \
  do {                                                                                  \
    auto addr_ = ::testing_support::ServerAddress(variable);                            \
    if (!addr_) {                                                                       \
      if (::testing_support::InCI()) FAIL() << variable << " is not set: server missing"; \
      GTEST_SKIP() << variable << " is not set; run the tests through `make test`";     \
    }                                                                                   \
    out = *addr_;                                                                       \
  } while (0)

// Skips with the reason on a developer machine; fails in CI, where setup installs all a
// test needs (a program, the source folder's path).
#define SKIP_OUTSIDE_CI(reason)                             \
  do {                                                      \
    if (::testing_support::InCI()) FAIL() << (reason);      \
    GTEST_SKIP() << (reason);                               \
  } while (0)
