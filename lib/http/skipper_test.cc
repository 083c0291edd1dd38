#include "lib/http/skipper.h"

#include "lib/http/context.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(Skipper, EachSkipperOverMethodAndPath) {
  const SkipperFunc prefix = AllowPathPrefixSkipper({"/core/site", "/core/auth/login"});
  const SkipperFunc no_prefix = AllowPathPrefixNoSkipper({"/core"});
  const SkipperFunc expression = AllowMatchRegexpSkipper({"/(.+)/pprof", "(?i:png|json)$"});
  const SkipperFunc method_path = AllowMethodAndPathPrefixSkipper({"POST/core/configDb/upload"});
  struct Case {
    std::string method, path;
    bool prefix, no_prefix, expression, method_path;
  } cases[] = {
      {"GET", "/core/sitemap", true, false, false, false},  // a byte prefix, no segment boundary
      {"GET", "/core/auth/login/refresh", true, false, false, false},
      {"GET", "/other", false, true, false, false},
      {"GET", "/corex", false, false, false, false},
      {"GET", "/core/pprof/heap", false, false, true, false},
      {"GET", "/pprof", false, true, false, false},  // "/(.+)/pprof" needs a segment before it
      {"GET", "/core/a/b.PNG", false, false, true, false},
      {"GET", "/core/t/x/d/recordjson", false, false, true, false},  // no point needed
      // "$" is the end of the path: a line break in a decoded path does not end it.
      {"GET", "/core/t/x.png\nrest", false, false, false, false},
      {"post", "/core/configDb/upload", false, false, false, true},
      {"GET", "/core/configDb/upload", false, false, false, false},
  };
  for (const auto& k : cases) {
    Request r(k.method, "/");
    r.path = k.path;
    Context c(r);
    EXPECT_EQ(prefix(c), k.prefix) << k.path;
    EXPECT_EQ(no_prefix(c), k.no_prefix) << k.path;
    EXPECT_EQ(expression(c), k.expression) << k.path;
    EXPECT_EQ(method_path(c), k.method_path) << k.method << k.path;
    EXPECT_EQ(SkipHandler(c, {prefix, expression, method_path}), k.prefix || k.expression || k.method_path);
  }
  Request r("GET", "/x");
  Context c(r);
  EXPECT_FALSE(SkipHandler(c, {}));
  EXPECT_THROW(AllowMatchRegexpSkipper({"(unclosed"}), std::invalid_argument);
}

// The prefix skippers look a path up by the byte after the part their prefixes share;
// they must answer as a plain test of every prefix does, whatever the prefixes share.
TEST(Skipper, PrefixSkippersAnswerAsEveryPrefixTestedInTurn) {
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"abc"},
      {"/a", "/a/b"},  // one prefix is the shared part itself
      {"/x", "/y"},
      {"/core/site", "/core/sms", "/core/auth/login", "/core/auth/loginx", "/core/setting", "/core/setting/part"},
      {"GET/core/a", "POST/core/b", "POST/core/configDb/upload"},
      {"/core/\xff", "/core/\x01"},
  };
  const std::vector<std::string> pieces = {"",          "/",          "/a",    "/a/b", "b",          "/core/",
                                           "/core/s",   "/core/site", "map",   "/core/sms", "/core/auth/log", "in",
                                           "/x",        "/y",         "abc",   "ab",   "\xff",       "\x01",
                                           "GET",       "POST",       "/core/configDb/upload"};
  auto plain = [](std::string_view s, const std::vector<std::string>& prefixes) {
    for (const auto& p : prefixes) {
      if (s.substr(0, p.size()) == p) return true;
    }
    return false;
  };
  for (const auto& prefixes : lists) {
    const SkipperFunc prefix = AllowPathPrefixSkipper(prefixes);
    const SkipperFunc no_prefix = AllowPathPrefixNoSkipper(prefixes);
    const SkipperFunc method_path = AllowMethodAndPathPrefixSkipper(prefixes);
    for (const auto& a : pieces) {
      for (const auto& b : pieces) {
        Request r("post", "/");
        r.path = a + b;
        Context c(r);
        const bool want = plain(r.path, prefixes);
        EXPECT_EQ(prefix(c), want) << testing::PrintToString(r.path) << " " << testing::PrintToString(prefixes);
        EXPECT_EQ(no_prefix(c), !want) << testing::PrintToString(r.path);
        EXPECT_EQ(method_path(c), plain(JoinRouter("post", r.path), prefixes)) << testing::PrintToString(r.path);
      }
    }
  }
}

TEST(Skipper, JoinRouter) {
  EXPECT_EQ(JoinRouter("get", "x"), "GET/x");
  EXPECT_EQ(JoinRouter("post", "core/x"), "POST/core/x");
  EXPECT_EQ(JoinRouter("PATCH", "/core/x"), "PATCH/core/x");
}

}  // namespace
}  // namespace http
