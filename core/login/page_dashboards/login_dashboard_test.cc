// The login page's dashboards from the settings document: no settings, a numeric id, a
// hang time alone, the top-level document form beside the mobile row form, and a named
// dashboard that is gone.
#include "core/login/page_dashboards/login_dashboard.h"

#include <gtest/gtest.h>

#include <map>

#include "core/dashboard/reads.h"
#include "core/setting/reads.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"

namespace login::logic {
namespace {

using ::testing_support::Doc;

// Answers the same rows whatever project is asked for. The test swaps `rows` between calls to
// change the settings document.
class FixedSettings : public setting::store::SettingRows {
 public:
  std::vector<json::object> rows;
  std::vector<json::object> Query(const ctx::Context&, const std::string&) const override { return rows; }
};

// Keeps dashboards by id in a map; an id that is not there throws, which plays the part of a
// dashboard that was deleted.
class FixedDashboards : public dashboard::store::Reads {
 public:
  std::map<std::string, entity::Row> rows;
  entity::Row Get(const ctx::Context&, const std::string&, const std::string& id) const override {
    auto it = rows.find(id);
    if (it == rows.end()) throw errors::ErrNotFound;
    return it->second;
  }
  // LoginDashboard reads through Get alone, so this reports zero and leaves the output vector
  // untouched.
  int64_t Query(const ctx::Context&, const std::string&, db::QueryOption, std::vector<entity::Row>*) const override {
    return 0;
  }
};

TEST(LoginDashboardTest, PagesOfTheSettings) {
  FixedSettings settings;
  FixedDashboards dashboards;
  const ctx::Context c;
  for (const char* id : {"d1", "m1"}) {
    // The nested settings go in as an object so that the two answer forms can be told apart later:
    // one gives an object back, the other text.
    dashboards.rows[id] = entity::DashboardSchema().ToEntity(
        json::object{{"id", id}, {"name", std::string("board ") + id}, {"settings", Doc(R"({"w":1})")}});
  }
  EXPECT_EQ(LoginDashboard(c, "p", settings, dashboards), json::object()) << "no settings document";

  struct Case {
    const char* settings;
    const char* answer;
  };
  // Whole answers are compared, so a surplus key fails a case just as a missing one does. None of
  // these settings leads to a dashboard read, although d1 and m1 exist.
  const Case cases[] = {
      // A numeric id names no page.
      {R"({"rectption_logout_page":{"id":5}})", R"({"rectption_login_next_page_hangtime":null})"},
      {R"({"rectption_login_next_page_hangtime":3,"mobilePage":{"rectption_login_next_page_hangtime":9}})",
       R"({"rectption_login_next_page_hangtime":3,"mobilePage":{"rectption_login_next_page_hangtime":9}})"},
      {R"({"customPage":{}})",
       R"({"rectption_login_next_page_hangtime":null,"customPage":{"rectption_login_next_page_hangtime":null}})"},
  };
  for (const auto& k : cases) {
    // All cases share one expectation, so the trace shows which settings text failed.
    SCOPED_TRACE(k.settings);
    settings.rows = {Doc(k.settings)};
    EXPECT_EQ(LoginDashboard(c, "p", settings, dashboards), Doc(k.answer));
  }

  // The top-level page in its document form, the mobile one in its row form.
  settings.rows = {Doc(R"({"rectption_logout_page":{"id":"d1"},"rectption_login_page":{"id":"d1","showCode":true},
                           "mobilePage":{"rectption_logout_page":{"id":"m1"}}})")};
  // Both top-level pages name d1 and each is resolved on its own. The showCode beside the id plays
  // no part, since only the id is read from a page setting.
  const json::object answer = LoginDashboard(c, "p", settings, dashboards);
  EXPECT_EQ(answer.at("rectption_logout_page").at("name"), "board d1");
  EXPECT_TRUE(answer.at("rectption_logout_page").at("settings").is_object());
  EXPECT_EQ(answer.at("rectption_login_page").at("id"), "d1");
  const json::value& mobile = answer.at("mobilePage").at("rectption_logout_page");
  EXPECT_EQ(mobile.at("name"), "board m1");
  EXPECT_TRUE(mobile.at("settings").is_string()) << "the row form holds nested objects as JSON text";

  settings.rows = {Doc(R"({"mobilePage":{"rectption_login_page":{"id":"gone"}}})")};
  // The error from Get has to pass through FrontEndPages and LoginDashboard; swallowing it would
  // turn a lost page into a silently shorter answer.
  EXPECT_THROW(LoginDashboard(c, "p", settings, dashboards), errors::ResponseError);
}

}  // namespace
}  // namespace login::logic
