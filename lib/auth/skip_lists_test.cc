#include "lib/auth/skip_lists.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "lib/http/context.h"

namespace auth {
namespace {

TEST(SkipLists, HttpTokenSkipList) {
  const auto skippers = HttpTokenSkippers();
  struct Case {
    std::string path;
    bool skip;
  } cases[] = {
      {"/core/sitemap", true},               // plain prefix "/core/site"
      {"/core/timeline", true},              // plain prefix "/core/time"
      {"/core/anything/report.PDF", true},   // any letter case
      {"/core/anything/json", true},         // no point needed before the word
      {"/core/t/x/d/3mf", true},
      {"/core/core/pprof/heap", true},
      {"/core/auth/projectToken/x", true},
      {"/core/auth/project/token", false},
      {"/core/user", false},
      {"/core/t/x/d/id1", false},
      {"/core/anything/report.PDF/x", false},  // the word must end the path
      {"/core/anything/a.png\n", false},       // a line break does not end the path
  };
  for (const auto& k : cases) {
    http::Request r("GET", "/");
    r.path = k.path;
    http::Context c(r);
    EXPECT_EQ(http::SkipHandler(c, skippers), k.skip) << k.path;
  }
}

// The skip list answers without regular expressions; these are the expressions it stands
// for, searched as the service's expression skipper does. Every path made of up to three
// pieces, then longer ones drawn at random, must get the same answer from both.
TEST(SkipLists, AnswersAsItsExpressionsOverManyPaths) {
  const std::vector<http::SkipperFunc> by_expression = {http::AllowPathPrefixSkipper(HttpTokenSkipPrefixes()),
                                                        http::AllowMatchRegexpSkipper(HttpTokenSkipExpressions())};
  const std::vector<http::SkipperFunc> skippers = HttpTokenSkippers();
  using namespace std::string_literals;
  const std::vector<std::string> alphabet = {
      "",      "/",   "//",  "core", "/core", "/core/site", "pprof", "/pprof", "PPROF", "pprof/", "a",
      ".",     "png", "PnG", "pn",   "g",     "json",       "jso",   "N",      "js",    "htm",    "L",
      "JPEG",  "3mf", "docx", "x",   "xx",    "?",          "?a=1",  "#f",     "\n",   "\0"s,   "\xc3\x89",
      "\xff", "%2F", " ",   "mp",   "3",     "wasm",       "dwg",   "l",      "\r",
  };
  size_t compared = 0, skipped = 0;
  auto compare = [&](const std::string& path) {
    http::Request r("GET", "/");
    r.path = path;
    http::Context c(r);
    const bool want = http::SkipHandler(c, by_expression);
    ASSERT_EQ(http::SkipHandler(c, skippers), want) << testing::PrintToString(path);
    ASSERT_EQ(MatchesSkipExpressions(path), http::SkipHandler(c, {by_expression[1]})) << testing::PrintToString(path);
    ++compared;
    skipped += want;
  };
  for (const auto& a : alphabet) {
    for (const auto& b : alphabet) {
      for (const auto& d : alphabet) ASSERT_NO_FATAL_FAILURE(compare(a + b + d));
    }
  }
  std::mt19937 draw(45);
  for (int i = 0; i < 20000; ++i) {
    std::string path;
    for (size_t n = 4 + draw() % 5; n > 0; --n) path += alphabet[draw() % alphabet.size()];
    ASSERT_NO_FATAL_FAILURE(compare(path));
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(skipped, compared / 20);
  EXPECT_LT(skipped, compared - compared / 20);
}

TEST(SkipLists, GrpcTokenSkipListIsAPrefixOfTheOperation) {
  const auto skippers = GrpcTokenSkippers();
  struct Case {
    std::string operation;
    bool skip;
  } cases[] = {
      {"/core.AppService/GetToken", true},
      {"/core.AppService/GetTokenInfo", true},
      {"/core.AppService/Get", false},
      {"/core.UserService/GetToken", false},
  };
  for (const auto& k : cases) {
    bool skip = false;
    for (const auto& s : skippers) skip = skip || s(k.operation);
    EXPECT_EQ(skip, k.skip) << k.operation;
  }
}

}  // namespace
}  // namespace auth
