/*
 * Checks the formatter through one table of calls and expected texts, covering ordinary verbs,
 * padding, quoting, the switch to exponent notation and the markers for bad, missing and surplus
 * arguments.
 */
#include "lib/format/sprintf.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace format {
namespace {

TEST(Sprintf, Verbs) {
  struct Case {
    std::string got, want;
  };
  std::runtime_error err("boom");
  boost::json::value obj = boost::json::parse(R"({"a":1})");
  // The Sprintf calls run while this array is built, so `err` and `obj` must be declared before
  // it.
  const Case cases[] = {
      {Sprintf("表[%s]不存在", "t1"), "表[t1]不存在"},
      {Sprintf("%d-%d", 3, -4), "3--4"},
      {Sprintf("%v|%v|%v", true, 1.5, 3.0), "true|1.5|3"},
      {Sprintf("%v", 1e21), "1e+21"},
      {Sprintf("%v", 0.0001), "0.0001"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%05d|%-4s|%4s", 42, "ab", "cd"), "00042|ab  |  cd"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%q", "a\"b"), "\"a\\\"b\""},
      {Sprintf("%q", "del\x7f|bell\x07|tab\t|中"), "\"del\\x7f|bell\\x07|tab\\t|中\""},
      {Sprintf("%x|%X", 255, 255u), "ff|FF"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v", err), "boom"},
      {Sprintf("%v", obj), R"({"a":1})"},
      {Sprintf("%s", nullptr), "%!s(<nil>=<nil>)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("a %s"), "a %!s(MISSING)"},
      {Sprintf("a", 1), "a%!(EXTRA int=1)"},
      {Sprintf("%c", 0x4F60), "你"},
      {Sprintf("%t", false), "false"},
  };
  // EXPECT_EQ rather than ASSERT_EQ lets one run report each mismatching row.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace format
