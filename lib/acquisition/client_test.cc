/*
 * Pins what DecodeInto does to its target: valid JSON replaces the old value whole, and text that
 * does not parse throws std::invalid_argument and leaves the target as it was.
 */
#include "lib/acquisition/client.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace acquisition {
namespace {

TEST(DecodeIntoTest, FillsTheTargetOrKeepsOnlyTheAnswer) {
  json::value target = json::object{{"kept", true}};
  DecodeInto(R"({"id":"u1"})", &target);
  EXPECT_EQ(target, (json::object{{"id", "u1"}}));

  // A null target is accepted: the caller learns only whether the text parses.
  EXPECT_NO_THROW(DecodeInto(R"({"id":"u1"})", nullptr));
}

TEST(DecodeIntoTest, TextThatIsNoJsonFailsAndLeavesTheTarget) {
  json::value target = json::object{{"kept", true}};
  EXPECT_THROW(DecodeInto("{", &target), std::invalid_argument);
  EXPECT_THROW(DecodeInto("", nullptr), std::invalid_argument);
  EXPECT_EQ(target, (json::object{{"kept", true}}));
}

}  // namespace
}  // namespace acquisition
