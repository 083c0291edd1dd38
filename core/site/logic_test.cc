// Sites on SQLite and PostgreSQL: the name rule, the relation projections and id rewrites
// as one golden table, the joined home dashboard and theme with the substitute theme, and
// the delete of a site with its dashboards, their links and favourites.
#include <gtest/gtest.h>

#include "core/site/logic_impl.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace site::logic {
namespace {

using ::testing_support::Doc;

// Goes through the JSON form of an option, so the cases read like a caller's query.
db::QueryOption Option(std::string_view text) { return db::QueryOption::FromJson(json::Parse(text)); }

TEST(SiteFilterTest, RelationProjectionsAndRewrites) {
  struct Case {
    const char* option;
    const char* filter;      // after the rewrite
    const char* projection;  // after the rewrite
  };
  const Case cases[] = {
      {R"({})", R"({})", R"({})"},
      {R"({"filter":{"themeId":"t1"}})", R"({"theme":"t1"})", R"({"theme.id":1,"theme.name":1})"},
      {R"({"filter":{"dashboardId":{"$in":["d1"]}}})", R"({"dashboard":{"$in":["d1"]}})",
       R"({"dashboard.id":1,"dashboard.name":1})"},
      // A value that is neither text nor operator document stays under its key.
      {R"({"filter":{"themeId":5}})", R"({"themeId":5})", R"({"theme.id":1,"theme.name":1})"},
      // A field of a relation joins the projection and stays a condition of its own.
      {R"({"filter":{"theme.themeType":"dark"}})", R"({"theme.themeType":"dark"})", R"({"theme.themeType":1})"},
      // The "$and" documents, the "$or" lists inside them, the top-level "$or" documents.
      {R"({"filter":{"$and":[{"themeId":"t1"},{"$or":[{"dashboardId":"d1"}]}]}})",
       R"({"$and":[{"theme":"t1"},{"$or":[{"dashboard":"d1"}]}]})",
       R"({"theme.id":1,"theme.name":1,"dashboard.id":1,"dashboard.name":1})"},
      {R"({"filter":{"$or":[{"nodeId":"n"},{"name":"a"}]}})", R"({"$or":[{"node":"n"},{"name":"a"}]})",
       R"({"node.id":1,"node.name":1})"},
      // Deeper nesting is not visited.
      {R"({"filter":{"$or":[{"$and":[{"themeId":"t"}]}]}})", R"({"$or":[{"$and":[{"themeId":"t"}]}]})", R"({})"},
  };
  // Both halves are compared whole, so a key too many in the filter or the projection fails the
  // case as well as a missing one.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.option);
    db::QueryOption option = Option(k.option);
    RewriteFilter(option);
    EXPECT_EQ(option.filter, Doc(k.filter));
    EXPECT_EQ(option.project, Doc(k.projection));
  }
}

// Runs the real logic over the real store on each engine. When the base setup leaves client_
// empty, sites_ stays null, so each test must return on a missing client_ before it touches
// sites_.
class SiteTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    sites_ = std::make_shared<Site>(store::NewSite(client_));
  }
  // Creates through the logic, so the name rule applies, and returns the id that Create left in
  // the document.
  std::string Create(std::string_view text) {
    json::object doc = Doc(text);
    sites_->Create(c_, project_, doc);
    return std::string(doc.at("id").as_string());
  }
  // Writes rows straight through the client, past the site logic; the tests use it for the themes
  // and dashboards that sites refer to.
  void Save(const entity::Schema& kind, std::initializer_list<const char*> docs) {
    std::vector<db::Record> rows;
    for (const char* d : docs) rows.push_back({kind.ToEntity(Doc(d)), &kind.Table()});
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  // Counts with an empty option, so the result is the number of rows in the whole table, whichever
  // site they belong to.
  int64_t Rows(const entity::Schema& kind) {
    return client_->Count(c_, project_, kind.TableName(), {}, &kind.Table());
  }
  std::shared_ptr<Site> sites_;
};

TEST_P(SiteTest, NamesAndWrites) {
  if (!client_) return;
  const std::string a = Create(R"({"name":"门户","terminal":"pc","theme":{"id":"t1"}})");
  // The document brought no id, so this one was generated, 24 characters long.
  EXPECT_EQ(a.size(), 24u);
  struct Refused {
    const char* doc;
    int64_t code;
  };
  // Blank and missing names share the code 120010002; a name that another site holds gives
  // 120010003. All three refusals point at the field "name".
  for (const auto& r : {Refused{R"({"name":"  "})", 120010002}, Refused{R"({"name":"门户"})", 120010003},
                        Refused{R"({"terminal":"pc"})", 120010002}}) {
    try {
      Create(r.doc);
      ADD_FAILURE() << r.doc;
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), r.code) << r.doc;
      EXPECT_EQ(e.field(), "name");
    }
  }
  // The site is given the name it already has, which must not count as taken: the name check knows
  // the id being written.
  sites_->Update(c_, project_, a, Doc(R"({"name":"门户","theme":{"id":"t2"},"terminal":""})"));
  json::object read = sites_->Get(c_, project_, a);
  EXPECT_EQ(read.at("terminal"), "pc") << "an empty text changes nothing";
  // No theme t2 was ever saved, so Get builds one from the id, with "t2" as both id and name.
  EXPECT_EQ(read.at("theme"), json::Parse(R"({"id":"t2","name":"t2"})")) << "a missing theme has a substitute";
  // Kept for comparison after Replace, whose document carries no creation time.
  const json::value created = read.at("createTime");

  // In contrast to Update, the columns missing from the document are cleared: theme and terminal
  // disappear, while createTime comes from the stored row.
  sites_->Replace(c_, project_, a, Doc(R"({"name":"门户"})"));
  read = sites_->Get(c_, project_, a);
  EXPECT_FALSE(read.contains("theme"));
  EXPECT_FALSE(read.contains("terminal"));
  EXPECT_EQ(read.at("createTime"), created);

  // An update of an unknown id is silent: it neither throws nor creates a site, so the read still
  // answers {}.
  sites_->Update(c_, project_, "none", Doc(R"({"name":"x"})"));
  EXPECT_EQ(sites_->Get(c_, project_, "none"), json::object());
  // The unary plus turns both lambdas into function pointers of one type; without it the two
  // closure types could not stand in one braced list.
  for (auto call : {+[](Site& s, const ctx::Context& c, const std::string& p) { s.Replace(c, p, "none", {}); },
                    +[](Site& s, const ctx::Context& c, const std::string& p) { s.Delete(c, p, "none"); }}) {
    try {
      call(*sites_, c_, project_);
      ADD_FAILURE() << "an unknown id is not found";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), 100030002);
    }
  }
}

TEST_P(SiteTest, ListsJoinTheirRelations) {
  if (!client_) return;
  Save(entity::ThemeSchema(), {R"({"id":"t1","name":"暗","themeType":"dark"})"});
  Save(entity::DashboardSchema(), {R"({"id":"d1","name":"首页"})"});
  // The site s1 points at a stored dashboard and theme, s2 at a theme that does not exist and at
  // no dashboard, so the queries below cover both the join and the substitute.
  Create(R"({"id":"s1","name":"a","dashboard":{"id":"d1"},"theme":{"id":"t1"}})");
  Create(R"({"id":"s2","name":"b","theme":{"id":"gone"}})");

  // An empty option lists only id and name beside the settings: neither relation is read, nothing
  // is joined, and the count stays 0.
  const auto bare = sites_->Query(c_, project_, {});
  ASSERT_EQ(bare.docs.size(), 2u);
  EXPECT_EQ(bare.docs[0], Doc(R"({"id":"s1","name":"a","settings":{}})")) << "a site always has its settings";
  EXPECT_EQ(bare.count, 0);

  // Only the dashboard column is read here, so the theme id of each row is empty and its
  // substitute is an empty record.
  const auto with_dashboards = sites_->Query(c_, project_, Option(R"({"project":{"dashboard":1},"sort":{"id":1}})"));
  EXPECT_EQ(with_dashboards.docs[0].at("dashboard"), json::Parse(R"({"id":"d1","name":"首页"})"));
  EXPECT_EQ(with_dashboards.docs[0].at("theme"), json::object()) << "the theme column was not read";

  // The filter becomes {"theme":"gone"} with "theme.id" and "theme.name" projected. That matches
  // s2 alone, and as no such theme is found, the id serves as its name.
  const auto by_theme = sites_->Query(c_, project_, Option(R"({"filter":{"themeId":"gone"},"withCount":true})"));
  ASSERT_EQ(by_theme.docs.size(), 1u);
  EXPECT_EQ(by_theme.count, 1);
  EXPECT_EQ(by_theme.docs[0].at("theme"), json::Parse(R"({"id":"gone","name":"gone"})"));

  // One dotted key is enough: the store reads the theme column and adds id and name to the
  // themeType that was asked for.
  const auto typed = sites_->Query(c_, project_, Option(R"({"project":{"theme.themeType":1},"filter":{"id":"s1"}})"));
  EXPECT_EQ(typed.docs[0].at("theme"), json::Parse(R"({"id":"t1","name":"暗","themeType":"dark"})"));
}

TEST_P(SiteTest, DeleteTakesItsDashboardsWithTheirLinks) {
  if (!client_) return;
  const std::string s = Create(R"({"name":"a"})");
  // A second site with its own dashboard, link and favourite shows that the delete stays within
  // the first site.
  Create(R"({"id":"other","name":"b"})");
  Save(entity::DashboardSchema(), {R"({"id":"d1","name":"1","site":{"id":"SITE"}})", R"({"id":"d2","name":"2","site":{"id":"SITE"}})",
                                   R"({"id":"d3","name":"3","site":{"id":"other"}})"});
  // The documents above name the site by a placeholder; point them at the new site.
  db::Record to_site;
  to_site.row.Set("site", s);
  db::QueryOption placeholder;
  placeholder.filter = Doc(R"({"site":"SITE"})");
  // Rewrites d1 and d2 from "SITE" to the generated id; d3 belongs to "other" and does not match
  // the filter.
  client_->UpdateFilter(c_, project_, "dashboard", placeholder, to_site);
  // Both link tables have a dashboardId and differ in the other column, so the caller names that
  // column and its value.
  const auto link = [&](const entity::Schema& kind, const char* column, const char* value, const char* dashboard) {
    entity::Row r;
    r.Set(column, std::string(value));
    r.Set("dashboardId", std::string(dashboard));
    std::vector<db::Record> rows{{std::move(r), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  };
  link(entity::TableDashboard(), "tableId", "m", "d1");
  link(entity::TableDashboard(), "tableId", "m", "d3");
  link(entity::DashboardStatusFocus(), "userId", "u", "d2");
  link(entity::DashboardStatusFocus(), "userId", "u", "d3");

  sites_->Delete(c_, project_, s);
  EXPECT_EQ(sites_->Get(c_, project_, s), json::object());
  // Of three dashboards d1 and d2 go and d3 stays. Of the links m-d1 goes and m-d3 stays; of the
  // favourites u-d2 goes and u-d3 stays. Each table therefore ends with one row.
  EXPECT_EQ(Rows(entity::DashboardSchema()), 1);
  EXPECT_EQ(Rows(entity::TableDashboard()), 1);
  EXPECT_EQ(Rows(entity::DashboardStatusFocus()), 1);
  EXPECT_FALSE(sites_->Get(c_, project_, "other").empty());
}

// A project whose dashboard table cannot be read by site: the delete fails whole.
TEST_P(SiteTest, AFailedDashboardReadDeletesNothing) {
  if (!client_) return;
  const std::string s = Create(R"({"name":"a"})");
  entity::TableDesc bare;
  bare.name = "dashboard";
  bare.columns.push_back(entity::DashboardSchema().Table().columns.front());  // "id" only, no "site"
  // The narrow table must be there before Delete runs, since Delete creates the tables it misses
  // and would otherwise make a complete one.
  client_->CreateTable(c_, project_, "dashboard", bare);
  try {
    sites_->Delete(c_, project_, s);
    FAIL() << "the delete reads the site's dashboards first";
  } catch (const errors::ResponseError& e) {
    // The engine's own error for the unreadable column arrives under the one code of a failed
    // delete.
    EXPECT_EQ(e.code(), 120020016);
  }
  // The site must still be there, which shows that the failure left no part of the delete behind.
  EXPECT_FALSE(sites_->Get(c_, project_, s).empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, SiteTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace site::logic
