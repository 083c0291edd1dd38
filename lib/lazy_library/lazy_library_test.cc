// A library opened on first use: its symbols found, and a missing library or symbol an
// error the caller can answer, at every call, instead of a crash.
#include "lib/lazy_library/lazy_library.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

extern "C" int lazy_library_test_absent(int value);

namespace lazy {
namespace {

const Library& Maths() {
  static const Library library("libm.so.6", "数学库加载失败,");
  return library;
}

const Library& Absent() {
  static const Library library("libabsent-for-lazy-library-test.so.1", "测试库加载失败,");
  return library;
}

// The message of what `call` throws, or an empty text when it throws nothing.
template <class F>
std::string FailureOf(F&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

}  // namespace
}  // namespace lazy

LAZY_ENTRY(lazy::Absent, int, lazy_library_test_absent, (int value), (value))

namespace lazy {
namespace {

TEST(LazyLibrary, FindsTheSymbolsOfAPresentLibrary) {
  auto* entry = reinterpret_cast<double (*)(double)>(Maths().Entry("cos"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(0), 1.0);

  const std::string missing = FailureOf([] { Maths().Entry("no_such_function_here"); });
  EXPECT_EQ(missing.rfind("数学库加载失败,", 0), 0u) << missing;
  EXPECT_NE(missing.find("libm.so.6"), std::string::npos) << missing;
  EXPECT_NE(missing.find("no_such_function_here"), std::string::npos) << missing;
}

TEST(LazyLibrary, AMissingLibraryFailsEveryCallWithItsName) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string direct = FailureOf([] { Absent().Entry("anything"); });
    EXPECT_EQ(direct.rfind("测试库加载失败,", 0), 0u) << direct;
    EXPECT_NE(direct.find("libabsent-for-lazy-library-test.so.1"), std::string::npos) << direct;

    const std::string forwarded = FailureOf([] { lazy_library_test_absent(1); });
    EXPECT_EQ(forwarded, direct);
  }
}

}  // namespace
}  // namespace lazy
