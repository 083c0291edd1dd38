// The read-ahead of the workbook's sheets: order, the bound, a failure at its place, and an
// early end that leaves no thread behind.
#include "core/table_record/workbook/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace table_record::logic {
namespace {

TEST(ReadAheadTest, ItemsComeInOrderWithinTheDepth) {
  constexpr size_t kItems = 50, kDepth = 3;
  std::atomic<size_t> taken{0};
  std::atomic<size_t> furthest{0};  // how far ahead of the caller an item was started
  std::vector<std::string> got;
  {
    ReadAhead<std::string> ahead(kItems, kDepth, [&](size_t i) {
      const size_t ahead_by = i - taken.load();
      if (ahead_by > furthest.load()) furthest = ahead_by;
      return "item " + std::to_string(i);
    });
    for (size_t i = 0; i < kItems; ++i) {
      got.push_back(ahead.Next());
      ++taken;
    }
    EXPECT_THROW(ahead.Next(), std::out_of_range);
  }
  ASSERT_EQ(got.size(), kItems);
  for (size_t i = 0; i < kItems; ++i) EXPECT_EQ(got[i], "item " + std::to_string(i));
  // Waiting items plus the one being made.
  EXPECT_LE(furthest.load(), kDepth);
}

TEST(ReadAheadTest, AFailureComesAtItsItemAndNothingAfterItIsMade) {
  struct Case {
    size_t failing;
    size_t depth;
  };
  for (const Case& k : {Case{0, 1}, Case{2, 1}, Case{2, 4}, Case{9, 4}}) {
    SCOPED_TRACE("failing " + std::to_string(k.failing) + ", depth " + std::to_string(k.depth));
    std::atomic<size_t> made{0};
    {
      ReadAhead<size_t> ahead(10, k.depth, [&](size_t i) {
        ++made;
        if (i == k.failing) throw std::runtime_error("sheet " + std::to_string(i));
        return i;
      });
      for (size_t i = 0; i < k.failing; ++i) EXPECT_EQ(ahead.Next(), i);
      try {
        ahead.Next();
        ADD_FAILURE() << "no failure";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "sheet " + std::to_string(k.failing));
      }
      EXPECT_THROW(ahead.Next(), std::out_of_range);
    }
    EXPECT_EQ(made.load(), k.failing + 1);
  }
}

TEST(ReadAheadTest, AnEarlyEndStopsTheMaking) {
  std::atomic<size_t> made{0};
  {
    ReadAhead<size_t> ahead(1000, 2, [&](size_t i) {
      ++made;
      return i;
    });
    EXPECT_EQ(ahead.Next(), 0u);
  }  // the caller gives up: the destructor stops the thread and waits for it
  EXPECT_LE(made.load(), 1u + 2u + 1u);
}

}  // namespace
}  // namespace table_record::logic
