#include "lib/lazy_library/lazy_library.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace lazy {
namespace {

std::string Failure(const Library& library, const char* symbol) {
  try {
    library.Entry(symbol);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(LazyLibrary, OpensOnFirstUseAndReportsWhatIsMissing) {
  const Library math("libm.so.6", "数学库加载失败,");
  auto cosine = reinterpret_cast<double (*)(double)>(math.Entry("cos"));
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

  // A missing symbol names the library and the symbol; the library stays usable.
  EXPECT_EQ(Failure(math, "no_such_entry_point"), "数学库加载失败,libm.so.6 缺少 no_such_entry_point");
  EXPECT_NE(math.Entry("sin"), nullptr);

  // A missing library fails every lookup with the loader's reason, and never crashes.
  const Library absent("libcore-absent-library.so.9", "组件加载失败,");
  for (int i = 0; i < 2; ++i) {
    const std::string failure = Failure(absent, "anything");
    EXPECT_EQ(failure.rfind("组件加载失败,", 0), 0u) << failure;
    EXPECT_NE(failure.find("libcore-absent-library.so.9"), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace lazy
