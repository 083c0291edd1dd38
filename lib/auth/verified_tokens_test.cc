#include "lib/auth/verified_tokens.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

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

// The thread's memo of the last token found answers only for the cache that found it: the
// same text in another cache (another signing key), or in a cache made where a dropped one
// lived, is that cache's own question.
TEST(VerifiedTokens, ThreadMemoAnswersOnlyForItsOwnCache) {
  VerifiedClaims first, second;
  first.owner.user_id = "from-first";
  second.owner.user_id = "from-second";
  auto a = std::make_unique<VerifiedTokens>(32);
  VerifiedTokens b(32);
  a->Add("same-text", first);
  ASSERT_EQ(a->Find("same-text")->owner.user_id, "from-first");
  EXPECT_FALSE(b.Find("same-text").has_value());
  b.Add("same-text", second);
  EXPECT_EQ(b.Find("same-text")->owner.user_id, "from-second");
  EXPECT_EQ(a->Find("same-text")->owner.user_id, "from-first");
  EXPECT_FALSE(a->Find("same-tex").has_value());

  a.reset();
  a = std::make_unique<VerifiedTokens>(32);
  EXPECT_FALSE(a->Find("same-text").has_value());
  // Another thread has a memo of its own.
  std::thread([&] { EXPECT_EQ(b.Find("same-text")->owner.user_id, "from-second"); }).join();
}

}  // namespace
}  // namespace auth
