#include "lib/http/route_tree.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// Each route answers with its own pattern, so a match tells which route won.
RouteTree TreeOf(const std::vector<std::string>& patterns) {
  RouteTree t;
  for (const auto& p : patterns) t.Add(p, {});
  return t;
}

TEST(RouteTree, FixedSegmentsWinOverParametersAndRestPatterns) {
  RouteTree get = TreeOf({"/core/t/schema", "/core/t/schema/:id", "/core/t/:table/d", "/core/t/:table/d/:id",
                          "/core/t/:table/d/checkAdd", "/core/t/:table/d/archive", "/core/dashboard/:id",
                          "/core/dashboard/offlineImport", "/core/svg/category", "/core/svg/:category/category/files",
                          "/core/department/*id", "/core/pprof/*item"});
  struct Case {
    std::string path;
    std::string route;  // empty: no match
    Params params;
  } cases[] = {
      {"/core/t/abc/d/checkAdd", "/core/t/:table/d/checkAdd", {{"table", "abc"}}},
      {"/core/t/abc/d/checkAdd2", "/core/t/:table/d/:id", {{"table", "abc"}, {"id", "checkAdd2"}}},
      {"/core/t/abc/d/archive", "/core/t/:table/d/archive", {{"table", "abc"}}},
      {"/core/t/schema/x1", "/core/t/schema/:id", {{"id", "x1"}}},
      // "schema" is fixed in the second place, but the rest only fits the parameter route.
      {"/core/t/schema/d", "/core/t/schema/:id", {{"id", "d"}}},
      {"/core/t/schema/d/x", "/core/t/:table/d/:id", {{"table", "schema"}, {"id", "x"}}},
      {"/core/dashboard/offlineImport", "/core/dashboard/offlineImport", {}},
      {"/core/dashboard/d1", "/core/dashboard/:id", {{"id", "d1"}}},
      {"/core/svg/category", "/core/svg/category", {}},
      {"/core/svg/icons/category/files", "/core/svg/:category/category/files", {{"category", "icons"}}},
      {"/core/department/a/b", "/core/department/*id", {{"id", "/a/b"}}},
      {"/core/department/", "/core/department/*id", {{"id", "/"}}},
      {"/core/pprof/", "/core/pprof/*item", {{"item", "/"}}},
      {"/core/t//d", "", {}},       // a parameter never matches an empty segment
      {"/core/t/abc/d/", "", {}},   // a trailing slash is another path
      {"/core/department", "", {}}, // the rest pattern needs the slash
      {"/nothing", "", {}},
  };
  for (const auto& c : cases) {
    RouteTree::Match m;
    bool found = get.Find(c.path, m);
    EXPECT_EQ(found, !c.route.empty()) << c.path;
    if (found && !c.route.empty()) {
      EXPECT_EQ(*m.full_path, c.route) << c.path;
      EXPECT_EQ(m.params, c.params) << c.path;
    }
  }
}

TEST(RouteTree, ClashingPatternsStopRegistration) {
  struct Case {
    std::vector<std::string> patterns;
  } cases[] = {
      {{"/core/user/:id", "/core/user/:id"}},            // the same route twice
      {{"/core/t/:table/d", "/core/t/:name/x"}},         // two parameter names in one place
      {{"/core/a/*rest/b"}},                             // a rest pattern must be last
      {{"/core/a/:"}},                                   // a parameter needs a name
      {{"core/no-slash"}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(TreeOf(c.patterns), std::logic_error) << c.patterns.back();
  }
  EXPECT_NO_THROW(TreeOf({"/core/user", "/core/user/"}));
}

}  // namespace
}  // namespace http
