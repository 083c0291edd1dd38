/*
 * Each step appends its letter to a string, which then shows the order of the run and any step
 * that ran twice.
 */
#include "lib/app/cleanup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace app {
namespace {

TEST(CleanupChain, RunsNewestFirstOnceAndSurvivesAThrowingStep) {
  std::string order;
  {
    CleanupChain chain;
    chain.Add("a", [&] { order += "a"; });
    chain.Add("b", [&] { throw std::runtime_error("b failed"); });
    CleanupChain inner;
    inner.Add("c", [&] { order += "c"; });
    chain.Add(std::move(inner));
    chain.Run();
    // c was appended last and runs first, b throws and adds nothing, and a still runs.
    EXPECT_EQ(order, "ca");
    chain.Run();  // a second run has nothing left to do
    EXPECT_EQ(order, "ca");
  }
  EXPECT_EQ(order, "ca");
}

TEST(CleanupChain, UnrunChainCleansUpWhenDropped) {
  // Declared outside the block because the chain's destructor still writes to it.
  std::string order;
  {
    CleanupChain chain;
    chain.Add("x", [&] { order += "x"; });
    chain.Add("y", [&] { order += "y"; });
  }
  EXPECT_EQ(order, "yx");
}

}  // namespace
}  // namespace app
