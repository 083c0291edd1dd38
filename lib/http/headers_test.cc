#include "lib/http/headers.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// Field names compare in ASCII letter case only: bytes 0x20 apart that are not letters
// ("@" and "`", "[" and "{") and bytes above ASCII stay different.
TEST(Headers, NamesCompareInAsciiLetterCaseOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Authorization", "authorization", true}, {"X-Request-Project", "x-REQUEST-project", true},
      {"", "", true},                           {"gzip", "GZIP", true},
      {"a", "ab", false},                       {"@", "`", false},
      {"[", "{", false},                        {"^", "~", false},
      {"\xC9", "\xE9", false},                  {"Content-Type", "Content_Type", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(EqualFold(k.a, k.b), k.equal) << k.a << " " << k.b;
    EXPECT_EQ(EqualFold(k.b, k.a), k.equal) << k.b << " " << k.a;
  }
  Headers h;
  h.Add("Authorization", "Bearer a");
  h.Add("x-request-project", "p1");
  EXPECT_EQ(h.Get("AUTHORIZATION"), "Bearer a");
  EXPECT_EQ(h.Get("X-Request-Project"), "p1");
  EXPECT_EQ(h.Get("X-Request-Projec"), "");
  h.Set("authorization", "Bearer b");
  EXPECT_EQ(h.Values("Authorization"), std::vector<std::string>{"Bearer b"});
  h.Del("X-REQUEST-PROJECT");
  EXPECT_FALSE(h.Has("x-request-project"));
}

}  // namespace
}  // namespace http
