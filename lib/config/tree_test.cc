/*
 * Runs MergeKeepingMaps over a table of JSON texts: each case parses a destination and a source,
 * merges the second into the first and compares the outcome with the wanted tree.
 */
#include "lib/config/tree.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace config {
namespace {

TEST(MergeKeepingMaps, AValueThatIsNotAMapNeverReplacesAMap) {
  struct Case {
    const char* name;
    const char* dst;
    const char* src;
    const char* want;
  };
  const Case cases[] = {
      {"new keys arrive lower case", R"({})", R"({"App":{"API":{"AK":"x"}}})", R"({"app":{"api":{"ak":"x"}}})"},
      {"maps merge key by key", R"({"App":{"Name":"core"}})", R"({"app":{"api":{"ak":"x"}}})",
       R"({"App":{"Name":"core","api":{"ak":"x"}}})"},
      {"a scalar replaces a scalar", R"({"App":{"Port":1}})", R"({"app":{"port":"2"}})", R"({"App":{"Port":"2"}})"},
      {"a scalar never replaces a map", R"({"App":{"API":{"ak":"x"}}})", R"({"App":{"API":"flat"}})",
       R"({"App":{"API":{"ak":"x"}}})"},
      {"a map replaces a scalar", R"({"App":"flat"})", R"({"App":{"K":1}})", R"({"App":{"k":1}})"},
  };
  for (const Case& c : cases) {
    Tree dst = boost::json::parse(c.dst).get_object();
    MergeKeepingMaps(dst, boost::json::parse(c.src).get_object());
    // Boost.JSON objects compare equal whatever the order of their members, so a case fixes the
    // spelling of keys and the values but not where a new key lands. The merged tree is printed on
    // failure.
    EXPECT_EQ(boost::json::value(dst), boost::json::parse(c.want)) << c.name << ": " << boost::json::serialize(dst);
  }
}

}  // namespace
}  // namespace config
