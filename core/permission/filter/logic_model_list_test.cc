// The model list filter for each kind of caller, read back from the real model rows.
#include "core/permission/test_support.h"

namespace permission::testing {
namespace {

class ModelListFilterTest : public PermissionTest {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    if (!logic_) return;
    LoadFixture();
    static const entity::TableDesc models = TextTable("table", {"id", "title", "creator"});
    client_->UpdateTable(c_, project_, "table", models);
    SaveTexts("table", models, {{{"id", "m-own"}, {"title", "own"}, {"creator", "u_role"}},
                                {{"id", "m-granted"}, {"title", "granted"}, {"creator", "admin"}}});
    cache_->SetLogin(c_, project_, "u_peer",
                     Doc(R"({"id":"u_peer","tableFilterPermission":["m-granted","gone","m-granted"]})"));
  }

  // The filter after the call, or "none" when the user may see no model.
  std::string Filtered(const std::string& user, const std::string& filter = "{}") {
    db::QueryOption q;
    q.filter = Doc(filter);
    return logic_->filterPermission(c_, project_, user, q) ? "none" : json::Marshal(q.filter);
  }
};

TEST_P(ModelListFilterTest, NarrowsToTheModelsCreatedOrGranted) {
  const struct {
    const char* user;
    const char* filter;
    const char* want;
  } cases[] = {
      {kRoot, R"({"id":"m-own"})", R"({"id":"m-own"})"},
      {"admin", R"({"id":"m-own"})", R"({"id":"m-own"})"},
      {"u_super", "{}", "{}"},
      {"u_role", "{}", R"({"$and":[{"id":{"$in":["m-own"]}}]})"},
      {"u_peer", R"({"id":"m-own"})", R"({"$and":[{"id":"m-own"},{"id":{"$in":["m-granted"]}}]})"},
      {"u_nodept", R"({"title":"x"})", "none"},
      {"nobody", "{}", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Filtered(c.user, c.filter), c.want) << c.user;

  redis_->HSet(project_ + ":loginInfo", redisdb::FieldValues{{"u_peer", "not json"}});
  EXPECT_EQ(CodeOf([&] { Filtered("u_peer"); }), 120080001);
  EXPECT_EQ(StatusOf([&] { Filtered("u_peer"); }), 400);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelListFilterTest);

}  // namespace
}  // namespace permission::testing
