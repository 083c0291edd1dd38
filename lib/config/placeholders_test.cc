/*
 * Tests placeholder replacement on small JSON trees, then the limits that end cycles and runaway
 * growth.
 */
#include "lib/config/placeholders.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

#include "lib/config/error.h"

namespace config {
namespace {

TEST(ResolvePlaceholders, ReplacesPathsDefaultsAndNothing) {
  struct Case {
    const char* name;
    const char* tree;
    const char* want;
  };
  const Case cases[] = {
      {"a path", R"({"a":{"b":"x"},"v":"${a.b}"})", R"({"a":{"b":"x"},"v":"x"})"},
      {"keys without regard to case", R"({"App":{"Host":"h"},"v":"${app.host}"})", R"({"App":{"Host":"h"},"v":"h"})"},
      {"a default", R"({"v":"${missing:8080}"})", R"({"v":"8080"})"},
      {"an empty default", R"({"v":"${missing:}"})", R"({"v":""})"},
      {"nothing", R"({"v":"<${missing}>"})", R"({"v":"<>"})"},
      {"a found value beats the default", R"({"p":1,"v":"${p:2}"})", R"({"p":1,"v":1})"},
      {"a whole placeholder keeps the kind", R"({"n":42,"v":"${n}"})", R"({"n":42,"v":42})"},
      {"inside text a value is text", R"({"n":42,"v":"port ${n}!"})", R"({"n":42,"v":"port 42!"})"},
      {"two in one text", R"({"h":"x","p":"1","v":"${h}:${p}"})", R"({"h":"x","p":"1","v":"x:1"})"},
      {"a map inside text is JSON", R"({"m":{"k":1},"v":"=${m}"})", R"({"m":{"k":1},"v":"={\"k\":1}"})"},
      {"in lists", R"({"h":"x","l":["${h}",1]})", R"({"h":"x","l":["x",1]})"},
      {"a chain", R"({"a":"${b}","b":"${c}","c":"z"})", R"({"a":"z","b":"z","c":"z"})"},
      {"unterminated stays", R"({"v":"${a.b"})", R"({"v":"${a.b"})"},
      {"a dollar alone stays", R"({"v":"$5 {x}"})", R"({"v":"$5 {x}"})"},
  };
  for (const Case& c : cases) {
    Tree tree = boost::json::parse(c.tree).get_object();
    ResolvePlaceholders(tree);
    // Compared as JSON values, so the number 42 and the text "42" differ. This is how the rows
    // tell a whole placeholder, which keeps the kind, from a default, which is text.
    EXPECT_EQ(boost::json::value(tree), boost::json::parse(c.want)) << c.name << ": " << boost::json::serialize(tree);
  }
}

TEST(ResolvePlaceholders, ACycleEnds) {
  Tree tree = boost::json::parse(R"({"a":"${b}","b":"${a}"})").get_object();
  ResolvePlaceholders(tree);
  // Each step swaps one reference for the other until the depth limit returns the last value
  // unresolved, so what is left is still text.
  EXPECT_TRUE(tree.at("a").is_string());
}

TEST(ResolvePlaceholders, AnExplodingExpansionIsRefused) {
  Tree tree;
  std::string many;
  // Each level names the next one 16 times, so l0 would need 16^8, over 4 billion, replacements at
  // the last level alone. The chain of 8 steps stays within the depth limit, so the count of
  // replacements has to stop it.
  for (int i = 0; i < 16; ++i) many += "${l1}";
  tree["l0"] = many;
  for (int level = 1; level < 8; ++level) {
    std::string next;
    for (int i = 0; i < 16; ++i) next += "${l" + std::to_string(level + 1) + "}";
    tree["l" + std::to_string(level)] = next;
  }
  tree["l8"] = "x";
  EXPECT_THROW(ResolvePlaceholders(tree), Error);
}

}  // namespace
}  // namespace config
