// GET "/core/auth/tag" as the login's routes serve it, behind the frame's token check: the
// four data-point counts of the project for a caller without a token, on every engine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/frame/module/route_table.h"
#include "core/login/module.h"
#include "core/app/testing/tag_count_test_support.h"
#include "lib/auth/token_check.h"

namespace app {
namespace {

using record::count::testing::kPumps;

class AuthTagTest : public record::count::testing::TagCountTest {};

TEST_P(AuthTagTest, AnswersTheFourCountsWithoutAToken) {
  Model(kPumps);
  ASSERT_FALSE(Post("pumps", R"({"id":"p1","name":"P1"})").empty());
  Asset("pumps", "p1", R"({"tags":[{"id":"own"}]})");

  auto handler = std::make_shared<login::handler::Auth>(nullptr, counts_);
  auto routes = std::make_shared<router::Router>();
  routes->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
  routes->SetRequestCheck(router::PassEveryRequest);
  // The login's own route table; only its data-point row is called here.
  routes->AddRoutes(
      [&](http::RouterGroup& core) { frame::AddRouteTable<login::handler::Auth>(core, handler, login::AuthRoutes()); });
  http::Settings hs;
  hs.server_name = "core";
  hs.run_mode = "debug";
  const char* source = std::getenv("CORE_SOURCE_DIR");
  hs.locale_dir = std::string(source ? source : ".") + "/locales";
  // The frame's token check: the route stands on its public prefixes.
  const auth::TokenCheck check{tokens_, kRoot, {}, {}};
  http_test::EngineServer served(http::BuildEngine(hs, http::Http{routes, {auth::HttpTokenMiddleware(check)}}, nullptr));

  http_test::Options none;
  none.headers = {"x-request-project: " + project_};
  const auto r = http_test::Fetch("GET", served.Url("/core/auth/tag"), none);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(record::count::testing::Doc(r.body),
            record::count::testing::Doc(
                R"({"tableDevCounts":2,"tableComCounts":1,"dataDevCounts":1,"dataComCounts":0})"));
}

DB_INSTANTIATE_ON_EVERY_ENGINE(AuthTagTest);

}  // namespace
}  // namespace app
