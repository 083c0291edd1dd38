// The fixture of the cache tests: the caches over the test server, reached through a
// counting client, with a counting data acquisition and a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/cache/caches.h"
#include "lib/cache/counting_data.h"
#include "lib/cache/test_support.h"

namespace cache::testing {

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(address_, "CORE_TEST_REDIS");
    redis_ = ConnectCounted(address_);
    project_ = TestProject();
    caches_ = std::make_shared<Caches>(MakeSources());
  }

  Sources MakeSources(std::chrono::seconds hash_lifetime = std::chrono::seconds(600)) {
    return Sources{redis_.client, data_, clock_.Clock(), hash_lifetime};
  }
  redisdb::Client& redis() { return *redis_.client; }
  size_t commands() const { return redis_.counter->commands; }
  int64_t Ttl(const std::string& key) { return redis().Do({"TTL", key}).integer; }
  std::optional<std::string> Field(const std::string& key, const std::string& field) {
    return redis().HGet(key, field);
  }
  std::string Key(std::initializer_list<std::string_view> rest) {
    std::string key = project_;
    for (std::string_view part : rest) key += ":" + std::string(part);
    return key;
  }
  // A client whose connections are closed: every command fails.
  std::shared_ptr<redisdb::Client> ClosedRedis() {
    auto closed = ConnectCounted(address_);
    closed.client->Close();
    return closed.client;
  }

  std::string address_;
  CountedRedis redis_;
  std::shared_ptr<CountingData> data_ = std::make_shared<CountingData>();
  ManualClock clock_;
  std::string project_;
  std::shared_ptr<Caches> caches_;
  ctx::Context c_;
};

}  // namespace cache::testing
