#include "lib/auth/skip_lists.h"

#include <gtest/gtest.h>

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
