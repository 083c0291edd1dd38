// The data-point counts of a project on every engine: models stored through the model
// routes with their device and computed points, records with and without per-asset rows.
#include <gtest/gtest.h>

#include "core/app/testing/tag_count_test_support.h"

namespace record::count {
namespace {

using testing::kPlain;
using testing::kPumps;
using testing::kValves;
using testing::TagCountTest;

TEST_P(TagCountTest, CountsModelsAssetsAndTheirOwnPoints) {
  EXPECT_EQ(json::Marshal(counts_->GetTagCountInfo(c_, project_).ToJson()),
            json::Marshal(query::logic::TagPointCount{}.ToJson()))
      << "a project without device models counts nothing";

  Model(kPumps);
  Model(kValves);
  Model(kPlain);
  ASSERT_FALSE(Post("pumps", R"({"id":"p1","name":"P1"})").empty());
  ASSERT_FALSE(Post("pumps", R"({"id":"p2","name":"P2"})").empty());
  ASSERT_FALSE(Post("valves", R"({"id":"w1","name":"W1"})").empty());
  ASSERT_FALSE(Post("plain", R"({"id":"x1","name":"X1"})").empty());
  // p1 has two points of its own, one of them the model's; p2 and w1 have none.
  Asset("pumps", "p1", R"({"tags":[{"id":"t1"},{"id":"own"}]})");

  const query::logic::TagPointCount n = counts_->GetTagCountInfo(c_, project_);
  EXPECT_EQ(n.model_dev_counts, 3) << "t1, t2 of pumps and v1 of valves";
  EXPECT_EQ(n.model_com_counts, 1);
  EXPECT_EQ(n.node_dev_counts, 2) << "p1's own";
  EXPECT_EQ(n.node_com_counts, 0);
  EXPECT_EQ(n.dev_point_count, 3 + 2 + 1) << "p1: t1, t2, own; p2: t1, t2; w1: v1";
  EXPECT_EQ(n.com_point_count, 2) << "k1 for each pump";
}

DB_INSTANTIATE_ON_EVERY_ENGINE(TagCountTest);

}  // namespace
}  // namespace record::count
