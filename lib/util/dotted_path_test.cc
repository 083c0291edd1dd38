/*
 * Checks BaseSet by running tables of small documents through it and comparing the whole resulting
 * document, or the exception raised, with what the row expects. Rows are JSON texts parsed inside
 * the loops, so every row starts from its own document and no write carries over to the next.
 * Separate tests cover the limit on list growth and the debug log line.
 */
#include "lib/util/dotted_path.h"

#include <gtest/gtest.h>

#include <optional>

#include "lib/testing/captured_log.h"

namespace util::path {
namespace {

TEST(BaseSetTest, PathsIntoObjectsAndLists) {
  struct Case {
    const char* doc;
    const char* path;
    const char* sep;
    // A decoding row is JSON twice over: json::Parse takes off the outer quotes and leaves the
    // text {"x":1}, and BaseSet itself must then turn that text into an object.
    const char* value;  // JSON
    const char* want;   // JSON of the document, or the failure text when it starts with "!"
  } cases[] = {
      {"{}", "a.b.c", ".", "1", R"({"a":{"b":{"c":1}}})"},
      {"{}", "a.2.b", ".", "1", R"({"a":[null,null,{"b":1}]})"},
      {R"({"a":[1]})", "a.3.b", ".", "1", R"({"a":[1,null,null,{"b":1}]})"},  // a middle index grows
      {R"({"a":[1,2]})", "a.1", ".", "5", R"({"a":[1,5]})"},
      {R"({"a":[1,2]})", "a.2", ".", "5", "!数组下标越界"},  // the last index never grows
      {"{}", "a.1.0", ".", "5", R"({"a":[null,[5]]})"},  // each created list reaches its index
      {R"({"a":[null,[0]]})", "a.1.0", ".", "5", R"({"a":[null,[5]]})"},
      {R"({"a":[{"x":1}]})", "a.0.y", ".", "2", R"({"a":[{"x":1,"y":2}]})"},
      {R"({"a":[1]})", "a.01.b", ".", "3", R"({"a":[1,{"b":3}]})"},  // leading zeros read as the number
      {R"({"a":null})", "a.b", ".", "1", "!数据为空"},
      {R"({"a":null})", "a", ".", "1", R"({"a":1})"},
      {R"({"a":"x"})", "a.b", ".", "1", "!路径[a.b]中[a]不是对象"},
      {R"({"a":{"b":1}})", "a.0", ".", "1", "!路径[a.0]中[a]不是数组"},
      {"{}", "0.a", ".", "1", "!数组下标越界"},
      {"{}", "a/b", "/", "1", R"({"a":{"b":1}})"},
      {"{}", "a b", " ", "1", R"({"a b":1})"},  // a blank separator means "."
      {"{}", "a.b", " ", "1", R"({"a":{"b":1}})"},
      {R"({"a":[[1]]})", "a.0.x", ".", "1", "!路径[a.0.x]中[0]不是对象"},
      {"{}", "a..b", ".", "1", R"({"a":{"":{"b":1}}})"},
      {"{}", "a::b", "::", "1", R"({"a":{"b":1}})"},
      {"{}", "a", ".", R"("{\"x\":1}")", R"({"a":{"x":1.0}})"},  // decoded numbers are doubles
      {"{}", "a.b", ".", R"("[1,\"y\"]")", R"({"a":{"b":[1.0,"y"]}})"},
      {"{}", "a", ".", R"("[]")", R"({"a":"[]"})"},
      {"{}", "a", ".", R"("{}")", R"({"a":"{}"})"},
      {"{}", "a", ".", R"("12")", R"({"a":"12"})"},
      {"{}", "a", ".", R"("{bad")", R"({"a":"{bad"})"},
  };
  for (const auto& c : cases) {
    json::object doc = json::Parse(c.doc).as_object();
    std::optional<std::string> failure;
    try {
      BaseSet(&doc, c.path, c.sep, json::Parse(c.value));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // No JSON text starts with "!", so the mark cannot clash with an expected document; want + 1
    // skips it.
    if (c.want[0] == '!') {
      EXPECT_EQ(failure.value_or("<none>"), c.want + 1) << c.path;
    } else {
      // The streamed part is evaluated only when the expectation fails, which is just when failure
      // holds a text to dereference.
      EXPECT_FALSE(failure) << c.path << ": " << *failure;
      json::value want = json::Parse(c.want);
      EXPECT_EQ(json::value(doc), want) << c.path << " gave " << json::Marshal(doc);
    }
  }
  EXPECT_THROW(BaseSet(nullptr, "a", ".", 1), std::exception);
}

// The bound counts from the current length: a list of 1 may be reached at 1 + 1024 = 1025, while a
// list yet to be created has length 0, so 1024 passes and 1025 is refused.
TEST(BaseSetTest, HugeIndexIsRefusedWithoutGrowingTheList) {
  struct Case {
    const char* doc;
    const char* path;
    bool refused;
  } cases[] = {
      {"{}", "a.1000000000000.b", true},
      {"{}", "a.99999999999999999999999.b", true},  // beyond any integer
      {R"({"a":[1]})", "a.5000.b", true},
      {R"({"a":[1]})", "a.1025.b", false},  // within the bound past the current length
      {"{}", "a.1024.b", false},
      {"{}", "a.1025.b", true},
  };
  for (const auto& c : cases) {
    json::object doc = json::Parse(c.doc).as_object();
    // For the "{}" rows this copy also proves that the member "a" is not left behind by a refused
    // path.
    json::object before = doc;
    if (c.refused) {
      EXPECT_THROW(BaseSet(&doc, c.path, ".", 1), std::exception) << c.path;
      EXPECT_EQ(doc, before) << c.path;  // nothing grew on the way
    } else {
      EXPECT_NO_THROW(BaseSet(&doc, c.path, ".", 1)) << c.path;
    }
  }
}

TEST(BaseSetTest, PathWithoutSeparatorIsLoggedAtDebugLevel) {
  testing_support::CapturedLog log;
  json::object doc;
  BaseSet(&doc, "plain", ".", 1);
  BaseSet(&doc, "a.b", ".", 1);
  EXPECT_EQ(log.Count("DEBUG", "BaseSet path: plain"), 1);
  // The shorter text would match a line for "a.b" as well, so a count of 1 after two calls shows
  // that the path with a separator logged none.
  EXPECT_EQ(log.Count("DEBUG", "BaseSet path"), 1);
}

}  // namespace
}  // namespace util::path
