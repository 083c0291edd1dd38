#include "lib/context/context.h"

#include <gtest/gtest.h>

#include <string>

namespace ctx {
namespace {

inline const Key<std::string> kName{"name"};
inline const Key<std::string> kOther{"other"};
inline const Key<int> kCount{"count"};

TEST(Context, ValuesAreScopedAndImmutable) {
  Context root;
  Context a = root.With(kName, std::string("a"));
  Context b = a.With(kName, std::string("b")).With(kCount, 3);

  EXPECT_EQ(root.Get(kName), nullptr);
  EXPECT_EQ(*a.Get(kName), "a");
  EXPECT_EQ(*b.Get(kName), "b");  // newest wins
  EXPECT_EQ(*b.Get(kCount), 3);
  EXPECT_EQ(a.Get(kCount), nullptr);
  EXPECT_EQ(b.Get(kOther), nullptr);  // keys are told apart by identity, not by type
}

}  // namespace
}  // namespace ctx
