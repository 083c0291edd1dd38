#include "lib/auth/verified_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace auth {
namespace {

TEST(VerifiedTokens, HoldsExactTextsWithinItsBound) {
  VerifiedTokens cache(32);
  VerifiedClaims claims;
  claims.exp = 1700000060;
  claims.owner.user_id = "u1";
  cache.Add("token-a", claims);
  ASSERT_TRUE(cache.Find("token-a").has_value());
  EXPECT_EQ(cache.Find("token-a")->exp, 1700000060);
  EXPECT_EQ(cache.Find("token-a")->owner.user_id, "u1");
  EXPECT_FALSE(cache.Find("token-b").has_value());
  EXPECT_FALSE(cache.Find("token-").has_value());
  EXPECT_FALSE(cache.Find("token-aa").has_value());

  for (int i = 0; i < 1000; ++i) cache.Add("t" + std::to_string(i), claims);
  int held = 0;
  for (int i = 0; i < 1000; ++i) held += cache.Find("t" + std::to_string(i)).has_value();
  EXPECT_LE(held, 32);
  EXPECT_GT(held, 0);
  EXPECT_TRUE(cache.Find("t999").has_value()) << "the newest entry stays";
  EXPECT_FALSE(cache.Find("token-a").has_value()) << "the oldest went";
}

}  // namespace
}  // namespace auth
