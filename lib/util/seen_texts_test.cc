#include "lib/util/seen_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace util {
namespace {

// Each list's texts offered in order, against what a std::set says of each: the set keeps
// the first of every text, also once it has grown past its own slots and past what it
// was told to expect.
TEST(SeenTextsTest, FindsEveryRepeatAtAnySize) {
  struct Case {
    const char* name;
    size_t count;     // texts offered
    size_t distinct;  // texts among them, each repeated in turn
    size_t expected;  // what the set is told to expect
  } cases[] = {
      {"a short list", 5, 3, 5},
      {"fewer expected than offered", 100, 60, 1},
      {"past the inline slots", 3000, 1700, 3000},
      {"grown twice from nothing", 5000, 5000, 0},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < tc.count; ++i) texts.push_back("id-" + std::to_string(i % tc.distinct));
    SeenTexts seen(tc.expected);
    std::set<std::string> want;
    for (const auto& t : texts) EXPECT_EQ(seen.Insert(t), want.insert(t).second) << tc.name << ": " << t;
    EXPECT_EQ(seen.size(), tc.distinct) << tc.name;
  }
}

TEST(SeenTextsTest, EmptyAndNullViewsAreOneText) {
  SeenTexts seen(4);
  EXPECT_TRUE(seen.Insert(""));
  EXPECT_FALSE(seen.Insert(std::string_view()));
  EXPECT_TRUE(seen.Insert(std::string_view("a\0b", 3)));
  EXPECT_TRUE(seen.Insert("a"));
  EXPECT_FALSE(seen.Insert(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace util
