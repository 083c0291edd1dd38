// Reads and invalidations of one key from many threads at once; run it under
// ThreadSanitizer (a build with -fsanitize=thread) to see the tables and the shared
// documents stay race-free.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/cache/cache_fixture.h"

namespace cache {
namespace {

using namespace std::chrono_literals;

using CacheConcurrency = testing::CacheTest;

// Four readers and one invalidating thread share the same keys for 200 rounds each. The source
// answers the same documents throughout, so a read must give the same id whether it hits a cache
// or follows an invalidation.
TEST_F(CacheConcurrency, ReadsAndInvalidationsOfOneKey) {
  data_->Put("user/u1", json::object{{"id", "u1"}, {"department", json::array{json::object{{"id", "d1"}}}}});
  data_->Put("data/m1/r1",
             json::object{{"id", "r1"},
                          {"_settings",
                           json::object{{"device", json::object{{"tags", json::array{json::object{{"id", "t1"}}}}}}}}});
  data_->Put("table/m1", json::object{{"id", "m1"}});

  constexpr int kRounds = 200;
  // Atomic because the four readers add to it without a lock.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (caches_->users->Get(c_, project_, "u1")->at("id") != "u1") ++wrong;
        json::value record;
        caches_->records->Get(c_, project_, "m1", json::value("r1"), record);
        if (record.at("id") != "r1") ++wrong;
        // Changes the reader's own copy. If the record shared storage with the cache, a later
        // round would read this text and count it in wrong.
        record.as_object()["id"] = "changed by a reader";
        if (caches_->tags->FindLocalCache(c_, project_, "m1", json::value("r1"), "t1")->at("id") != "t1") ++wrong;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      caches_->users->TriggerDelete(c_, project_, "u1");
      caches_->records->TriggerDelete(c_, project_, "m1", json::value("r1"));
      caches_->tables->TriggerDelete(c_, project_, "m1");
      // Moves the clock while the readers use it, 200 seconds over the whole run.
      clock_.Advance(1s);
    }
  });
  // The threads hold references to wrong and the fixture, so they must end before the count is
  // read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace cache
