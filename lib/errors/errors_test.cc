#include "lib/errors/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"

#ifndef CORE_LINE_TABLES
#define CORE_LINE_TABLES 1
#endif

namespace errors {
namespace {

TEST(ErrorsTest, NewCarriesTextAndStack) {
  Error e = New("boom");
  EXPECT_STREQ(e.what(), "boom");
  EXPECT_TRUE(e.HasStack());
  EXPECT_FALSE(Plain("boom").HasStack());
  EXPECT_EQ(Text(std::make_exception_ptr(42)), "unknown error");
  EXPECT_EQ(Text(nullptr), "");
}

TEST(ErrorsTest, DetailedFormShowsStack) {
  Error e = New("boom");
  EXPECT_EQ(format::Sprintf("%v", e), "boom");
  std::string detail = format::Sprintf("%+v", e);
  EXPECT_EQ(detail.rfind("boom\n", 0), 0u) << detail;
  // The first frame is the caller of New, with its source line where the build keeps line
  // tables (Debug, RelWithDebInfo: -g1 or more).
  if (CORE_LINE_TABLES) {
    EXPECT_NE(detail.find("errors_test.cc:"), std::string::npos) << detail;
  }
  EXPECT_EQ(detail.find("/lib/errors/errors.cc"), std::string::npos) << detail;

  // A ResponseError shows its text and the stack of its wrapped cause.
  ResponseError wrapped = Wrap400Err(std::make_exception_ptr(std::runtime_error("disk full")), 1);
  std::string wrapped_detail = format::Sprintf("%+v", wrapped);
  EXPECT_EQ(wrapped_detail.rfind("disk full\n", 0), 0u) << wrapped_detail;
  if (CORE_LINE_TABLES) {
    EXPECT_NE(wrapped_detail.find("errors_test.cc:"), std::string::npos) << wrapped_detail;
  }

  // No stack anywhere: just the text.
  EXPECT_EQ(format::Sprintf("%+v", std::runtime_error("plain")), "plain");
  EXPECT_EQ(format::Sprintf("%+v", New400Response(1, "msg")), "msg");
}

TEST(ErrorsTest, WithStackKeepsTextAndCause) {
  auto cause = std::make_exception_ptr(std::logic_error("inner"));
  auto annotated = WithStack(cause);
  EXPECT_EQ(Text(annotated), "inner");
  try {
    std::rethrow_exception(annotated);
  } catch (const Error& e) {
    EXPECT_TRUE(e.HasStack());
    EXPECT_EQ(e.Cause(), cause);
  }
}

}  // namespace
}  // namespace errors
