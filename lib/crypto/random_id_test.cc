#include "lib/crypto/random_id.h"
#include "lib/testing/pattern.h"

#include <gtest/gtest.h>

#include <set>

namespace crypto {
namespace {

TEST(RandomIds, ShapesAndUniqueness) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewObjectID();
    ASSERT_TRUE(testing_support::FullMatch(id, "[0-9a-f]{24}")) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
  // The same process bytes in every id of this process.
  EXPECT_EQ(ids.begin()->substr(8, 10), ids.rbegin()->substr(8, 10));
  EXPECT_TRUE(testing_support::FullMatch(NewUUID(), "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_TRUE(testing_support::FullMatch(RandomHex(16), "[0-9a-f]{32}"));
  EXPECT_NE(RandomHex(16), RandomHex(16));
}

TEST(RandomIds, IdentifiersKeepEveryBitRandom) {
  // The UUID layout, but no version digit: among 64 draws one that is not "4" is certain
  // for all practical purposes, and so is one outside "89ab" at the variant.
  std::set<char> versions, variants;
  for (int i = 0; i < 64; ++i) {
    const std::string id = RandomIdentifier();
    ASSERT_TRUE(testing_support::FullMatch(id, "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")) << id;
    versions.insert(id[14]);
    variants.insert(id[19]);
  }
  EXPECT_GT(versions.size(), 1u);
  EXPECT_GT(variants.size(), 4u);
}

}  // namespace
}  // namespace crypto
