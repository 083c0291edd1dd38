// Shared by the Redis tests: settings for the test servers and keys no other test uses
// (the tests of every process share the servers).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "lib/redis/client.h"
#include "lib/redis/settings.h"

namespace redisdb::testing {

inline settings::Redis SingleNode(const std::string& addr, int64_t pool_size = 0) {
  settings::Redis s;
  s.addrs = {addr};
  s.pool_size = pool_size;
  return s;
}

// Deletes the keys the pattern matches (a test's own project: "p123:*").
inline void DeleteKeys(Client& redis, const std::string& pattern) {
  std::vector<std::string> keys;
  for (const auto& k : redis.Do({"KEYS", pattern}).elements) keys.push_back(k.str);
  if (!keys.empty()) redis.Del(keys);
}

// "<suite>.<test>:<pid>:<name>", unique for the running test.
inline std::string TestKey(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name() + ":" + std::to_string(getpid()) + ":" + name;
}

// The text of a stored failure; empty when there is none.
inline std::string FailureText(const std::exception_ptr& failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The text of what the call throws; empty when it returns.
template <class F>
std::string ErrorOf(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Runs the function when the scope ends, also when an assertion ends the test early.
class OnExit {
 public:
  explicit OnExit(std::function<void()> f) : f_(std::move(f)) {}
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> f_;
};

}  // namespace redisdb::testing
