// Shared by the cache tests: a client of the test server that counts the commands it
// sends, a clock the test moves, and keys of a project no other test uses.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "lib/redis/address.h"
#include "lib/redis/client.h"
#include "lib/redis/shard_executor.h"
#include "lib/testing/servers.h"
#include "lib/util/time_value.h"

namespace cache::testing {

// Passes every command to the real server and counts them (a pipeline counts each of its
// commands).
// Commands named in Refuse() get the error reply a server gives a user without the right
// to run them, so a test can fail one step of a cache (the write-back) and no other.
class CountingExecutor : public redisdb::Executor {
 public:
  explicit CountingExecutor(std::shared_ptr<redisdb::Executor> inner) : inner_(std::move(inner)) {}
  redisdb::Reply Execute(const redisdb::Command& command) override {
    ++commands;
    if (Refused(command)) return Refusal(command);
    return inner_->Execute(command);
  }
  std::vector<redisdb::Reply> ExecuteBatch(const std::vector<redisdb::Command>& list) override {
    commands += list.size();
    if (AnyRefused(list)) return Refusals(list);
    return inner_->ExecuteBatch(list);
  }
  std::vector<redisdb::Reply> ExecuteTransaction(const std::vector<redisdb::Command>& list) override {
    commands += list.size();
    if (AnyRefused(list)) return Refusals(list);
    return inner_->ExecuteTransaction(list);
  }
  void Close() override { inner_->Close(); }

  void Refuse(std::set<std::string> names) {
    std::lock_guard lock(mu_);
    refused_ = std::move(names);
  }

  std::atomic<size_t> commands{0};

 private:
  bool Refused(const redisdb::Command& c) {
    std::lock_guard lock(mu_);
    return !c.args.empty() && refused_.count(c.args[0]) > 0;
  }
  bool AnyRefused(const std::vector<redisdb::Command>& list) {
    for (const auto& c : list) {
      if (Refused(c)) return true;
    }
    return false;
  }
  static redisdb::Reply Refusal(const redisdb::Command& c) {
    return redisdb::Reply::MakeError("NOPERM this user has no permissions to run the '" + c.args[0] + "' command");
  }
  std::vector<redisdb::Reply> Refusals(const std::vector<redisdb::Command>& list) {
    std::vector<redisdb::Reply> replies;
    for (const auto& c : list) replies.push_back(Refused(c) ? Refusal(c) : redisdb::Reply::MakeError("EXECABORT"));
    return replies;
  }

  std::shared_ptr<redisdb::Executor> inner_;
  std::mutex mu_;
  std::set<std::string> refused_;
};

struct CountedRedis {
  std::shared_ptr<CountingExecutor> counter;
  std::shared_ptr<redisdb::Client> client;
};

inline CountedRedis ConnectCounted(const std::string& addr) {
  auto node = std::make_shared<redisdb::ShardExecutor>(
      std::vector<redisdb::ShardExecutor::Shard>{{"0", redisdb::ParseAddress(addr)}}, redisdb::NodeOptions{});
  auto counter = std::make_shared<CountingExecutor>(node);
  return {counter, std::make_shared<redisdb::Client>(redisdb::Client::Kind::kSingle, counter)};
}

// A clock that stands still until the test moves it; safe to read from many threads.
class ManualClock {
 public:
  util::timex::Clock Clock() {
    return [this] { return util::timex::Instant(std::chrono::nanoseconds(now_.load())); };
  }
  void Advance(std::chrono::nanoseconds d) { now_ += d.count(); }

 private:
  std::atomic<int64_t> now_{std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 50)).count()};
};

// A project id no other test process shares the hashes of.
inline std::string TestProject() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(getpid());
  for (char& ch : name) {
    if (ch == '/') ch = '_';
  }
  return name;
}

}  // namespace cache::testing
