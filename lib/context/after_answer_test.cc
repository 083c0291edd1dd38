#include "lib/context/after_answer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace ctx {
namespace {

TEST(AfterAnswer, HeldUntilReleasedThenAtOnce) {
  auto hook = std::make_shared<AfterAnswer>();
  const Context c = WithAfterAnswer(Background(), hook);
  std::string ran;
  RunAfterAnswer(c, [&] { ran += "a"; });
  RunAfterAnswer(c, [] { throw std::runtime_error("a failing task"); });
  RunAfterAnswer(c, [&] { ran += "b"; });
  EXPECT_EQ(ran, "");
  hook->Release();
  EXPECT_EQ(ran, "ab");  // in order, past the one that threw
  hook->Release();
  EXPECT_EQ(ran, "ab");
  RunAfterAnswer(c, [&] { ran += "c"; });  // a handler still running after its answer (a timeout)
  EXPECT_EQ(ran, "abc");
}

TEST(AfterAnswer, WithoutHookAtOnceAndDroppedHookReleases) {
  std::string ran;
  RunAfterAnswer(Background(), [&] { ran += "now"; });
  EXPECT_EQ(ran, "now");

  auto hook = std::make_shared<AfterAnswer>();
  const Context c = WithAfterAnswer(Background(), hook);
  RunAfterAnswer(c, [&] { ran += ",held"; });
  hook.reset();  // an edge that ended without writing its answer still runs what it held
  EXPECT_EQ(ran, "now,held");
  RunAfterAnswer(c, [&] { ran += ",late"; });  // the context outlived its edge: at once
  EXPECT_EQ(ran, "now,held,late");
}

}  // namespace
}  // namespace ctx
