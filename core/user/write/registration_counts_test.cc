#include "core/user/write/registration_counts.h"

#include <gtest/gtest.h>

namespace user::logic {
namespace {

using std::chrono::minutes;
using std::chrono::steady_clock;

// An address's registrations count for an hour each; other addresses have their own.
TEST(RegistrationCountsTest, AnHourOfRegistrationsPerAddress) {
  steady_clock::time_point now{};
  RegistrationCounts counts(2, [&] { return now; });
  EXPECT_TRUE(counts.Take("10.0.0.1"));
  now += minutes(30);
  EXPECT_TRUE(counts.Take("10.0.0.1"));
  EXPECT_FALSE(counts.Take("10.0.0.1"));
  EXPECT_TRUE(counts.Take("10.0.0.2"));
  now += minutes(30);  // the first is an hour old
  EXPECT_TRUE(counts.Take("10.0.0.1"));
  EXPECT_FALSE(counts.Take("10.0.0.1"));
  // A refusal counted nothing: half an hour on, the second one's place is free.
  now += minutes(30);
  EXPECT_TRUE(counts.Take("10.0.0.1"));

  RegistrationCounts unlimited(0, [&] { return now; });
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(unlimited.Take("10.0.0.1"));
}

}  // namespace
}  // namespace user::logic
