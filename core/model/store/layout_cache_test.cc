/*
 * Checks the layout cache through its project-level interface: hits and misses, replacement,
 * builds that throw, and two threads missing the same entry. The build callbacks count their calls
 * or name their result, which shows whose layout came back.
 */
#include "core/model/store/layout_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>

#include "lib/errors/response_error.h"

namespace model::layout {
namespace {

entity::TableDesc Named(std::string name) {
  entity::TableDesc d;
  d.name = std::move(name);
  return d;
}

TEST(LayoutCacheTest, BuiltOnceReplacedByTheNextMigration) {
  ProjectLayoutCache cache;
  int builds = 0;
  const auto build = [&] {
    ++builds;
    return Named("first");
  };
  // Starts as true, so the miss has to write false for the next check to pass.
  bool hit = true;
  Layout a = cache.GetOrBuild("p", "m", build, &hit);
  EXPECT_FALSE(hit);
  Layout b = cache.GetOrBuild("p", "m", build, &hit);
  EXPECT_TRUE(hit);
  EXPECT_EQ(a, b) << "the stored layout is shared";
  EXPECT_EQ(builds, 1);

  cache.Replace("p", "m", [] { return Named("second"); });
  // This build would return "first", so reading "second" proves that the replaced entry was a hit.
  EXPECT_EQ(cache.GetOrBuild("p", "m", build)->name, "second");
  EXPECT_EQ(a->name, "first") << "a layout handed out stays as it was";
  EXPECT_FALSE(cache.Get("other")->Get("m")) << "projects keep their own entries";
}

TEST(LayoutCacheTest, FailedBuildCachesNothing) {
  ProjectLayoutCache cache;
  const auto failing = []() -> entity::TableDesc { throw errors::New400Response(120200029, "动态建表失败 %v", "x"); };
  EXPECT_THROW(cache.GetOrBuild("p", "m", failing), errors::ResponseError);
  EXPECT_THROW(cache.Replace("p", "m", failing), errors::ResponseError);
  EXPECT_FALSE(cache.Get("p")->Get("m"));
  // Stores a good entry first, to show that it survives the failing Replace that follows.
  cache.Replace("p", "m", [] { return Named("kept"); });
  EXPECT_THROW(cache.Replace("p", "m", failing), errors::ResponseError);
  EXPECT_EQ(cache.Get("p")->Get("m")->name, "kept");
}

TEST(LayoutCacheTest, TwoThreadsMissingTogetherBothBuildAndTheLaterStoreWins) {
  ProjectLayoutCache cache;
  // The barrier is waited on inside the build callback. Were builds run under a shared lock, the
  // second thread could not arrive and the test would hang.
  std::barrier both_building(2);
  std::atomic<int> builds{0};
  Layout got[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      got[i] = cache.GetOrBuild("p", "m", [&, i] {
        ++builds;
        // Neither stores before both have missed.
        both_building.arrive_and_wait();
        return Named("build" + std::to_string(i));
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 2);
  EXPECT_NE(got[0], got[1]) << "each caller gets its own build";
  Layout stored = cache.Get("p")->Get("m");
  EXPECT_TRUE(stored == got[0] || stored == got[1]);
}

}  // namespace
}  // namespace model::layout
