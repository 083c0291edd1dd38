// The dashboard logic over the SQLite store: the view grants of each kind of caller, the
// filter rewrites, the edit check, null clearing, recycle-bin moves, replaces and copies.
#include "core/dashboard/logic_impl.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/dashboard/write/cell_keys.h"
#include "core/dashboard/store.h"
#include "core/role/logic.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/pattern.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace dashboard::logic {
namespace {

using ::testing_support::CodeOf;

// Stands in for the role service: the admin check answers true for the user id "admin" and false
// for the rest, "root" included, so root's full access must come from the configured root user
// instead.
class Admins : public role::logic::Role {
 public:
  json::object AdminRoleCheck(const ctx::Context&, const std::string&, const std::string& user_id) const override {
    return {{"data", user_id == "admin"}};
  }
};

// Runs the dashboard logic over a fresh store with a faked role check and a faked permission
// context. Tests drive the logic through logic_ and look at the result through client_, which
// reads and writes rows without passing any grant.
class DashboardLogicTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    client_->CreateDB(project_);
    // These are the kinds that the basic tests touch. A test that reads names or themes through
    // catalogs, sites or tables calls MakeRelatedTables first.
    for (const entity::Schema* kind : {&entity::DashboardSchema(), &entity::DashboardStatusFocus(),
                                       &entity::RoleSchema(), &entity::UserRole(), &entity::UserSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    Deps d;
    d.store = store::NewStore(client_);
    d.roles = std::make_shared<Admins>();
    // The lookup reads contexts_ at call time, so a test can set grants after the logic is built.
    // A user without an entry gets an empty object, which restricts nothing, and "broken"
    // simulates a permission source that fails.
    d.permission_context = [this](const ctx::Context&, const std::string&, const std::string& user) {
      if (user == "broken") throw std::runtime_error("cache down");
      auto it = contexts_.find(user);
      return it == contexts_.end() ? json::object() : it->second;
    };
    d.root_user = "root";
    logic_ = std::make_unique<Dashboards>(std::move(d));
  }

  // The tables of the kinds a page relates besides owners: catalogs, sites, themes, models.
  void MakeRelatedTables() {
    for (const entity::Schema* kind :
         {&entity::CatalogSchema(), &entity::SiteSchema(), &entity::ThemeSchema(), &entity::TableSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
  }
  // Writes the row through the client, so no caller, grant or edit check of the dashboard logic is
  // involved.
  void Save(const entity::Schema& kind, const std::string& text) {
    std::vector<db::Record> rows{{kind.ToEntity(json::Parse(text).as_object()), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  // Creates through the logic as root, which also makes root the stored owner. The extra text is
  // the inside of a JSON object without its braces, such as "site":{"id":"s1"}; id and name are
  // set afterwards and win over the same members in it.
  void Dashboard(const std::string& id, const std::string& name, const std::string& extra = "") {
    json::object doc = json::Parse("{" + extra + "}").as_object();
    doc["id"] = id;
    doc["name"] = name;
    logic_->Create(c_, project_, Caller{"root", "", "service"}, std::move(doc));
  }
  // Sorting by id gives the result a fixed order, so tests can compare it with a plain vector.
  std::vector<std::string> ListedIds(const std::string& user, json::object filter = {}) {
    db::QueryOption q;
    q.filter = std::move(filter);
    q.sort = {{"id", 1}};
    std::vector<std::string> out;
    for (const auto& d : logic_->Query(c_, project_, user, std::move(q)).dashboards) {
      out.emplace_back(d.at("id").as_string());
    }
    return out;
  }
  // Counts straight from the table, past the grants, so a refused change that still wrote or
  // removed a row shows up here.
  int64_t Count() {
    return client_->Count(c_, project_, "dashboard", {}, &entity::DashboardSchema().Table());
  }
  // Reads the stored columns rather than a converted document, which lets a test tell NULL from an
  // empty text and see a relation as its bare id.
  entity::Row Stored(const std::string& id) {
    entity::Row row;
    client_->FindByID(c_, project_, "dashboard", id, &row, &entity::DashboardSchema().Table());
    return row;
  }

  // Permission contexts by user id, read by the lookup that SetUp installs.
  std::map<std::string, json::object> contexts_;
  std::unique_ptr<Dashboards> logic_;
};

// Builds a permission context with the same ids for view, edit and delete. Passing false for the
// flag keeps the ids but switches the restriction off, so a test can show that the list alone
// limits nothing.
json::object Granted(std::initializer_list<const char*> view, bool on = true) {
  json::array ids;
  for (const char* v : view) ids.emplace_back(v);
  return {{"hasDetailDashboardVerify", on}, {"dashboardFilterViewPermission", ids},
          {"dashboardFilterEditPermission", ids}, {"dashboardFilterDeletePermission", ids}};
}

TEST_P(DashboardLogicTest, ViewGrantsByCaller) {
  Dashboard("D1", "one");
  Dashboard("D2", "two");
  Dashboard("D3", "three");
  contexts_["granted"] = Granted({"D1", "D2"});
  contexts_["empty"] = Granted({});
  contexts_["off"] = Granted({"D1"}, false);
  // The admin gets a grant for D1 alone and is still expected to list all three, so the role check
  // has to take precedence over the grants.
  contexts_["admin"] = Granted({"D1"});
  const std::vector<std::string> all{"D1", "D2", "D3"};
  // Both "empty" and "off" expect the full list: the grants narrow a caller when the flag is on
  // and the id list has entries.
  const struct {
    const char* user;
    std::vector<std::string> listed;
  } cases[] = {
      {"root", all}, {"admin", all}, {"granted", {"D1", "D2"}}, {"empty", all}, {"off", all},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ListedIds(tc.user), tc.listed) << tc.user;
    // D3 is in no grant, so a list of three is exactly the case where the caller may see it. Get
    // answers a hidden dashboard with an empty object, not with an error.
    const bool sees_d3 = tc.listed.size() == 3;
    EXPECT_EQ(logic_->Get(c_, project_, tc.user, "D3").empty(), !sees_d3) << tc.user;
  }
  // A narrowing filter of the caller's own stays narrowed by the grants.
  EXPECT_EQ(ListedIds("granted", json::object{{"id", json::object{{"$in", json::array{"D2", "D3"}}}}}),
            std::vector<std::string>{"D2"});
  // An unreadable permission context refuses rather than answering every dashboard.
  EXPECT_NE(CodeOf([&] { ListedIds("broken"); }), 0);
  EXPECT_NE(CodeOf([&] { logic_->Get(c_, project_, "broken", "D1"); }), 0);
  // The system reader passes the grants.
  db::QueryOption q;
  // The same caller lists two dashboards as an ordinary reader; the system reader gets all three.
  EXPECT_EQ(logic_->Query(c_, project_, "granted", q, Reader::kSystem).dashboards.size(), 3u);
}

// A page converts each owner, catalog and site once and copies its document: every
// dashboard's document is still the one its own conversion gives, shared relations and a
// gone owner included.
TEST_P(DashboardLogicTest, PageDocumentsAreEachDashboardsOwnConversion) {
  MakeRelatedTables();
  Save(entity::UserSchema(), R"({"id":"u1","name":"ann","password":"h","settings":{"a":1}})");
  Save(entity::UserSchema(), R"({"id":"u2","name":"bob","password":"h"})");
  Save(entity::CatalogSchema(), R"({"id":"c1","name":"plant"})");
  Save(entity::ThemeSchema(), R"({"id":"t1","name":"dark","config":{"x":1}})");
  // The site points to a theme, so a page that asks for site.theme has to follow relations two
  // levels deep.
  Save(entity::SiteSchema(), R"({"id":"s1","name":"portal","theme":{"id":"t1"}})");
  Save(entity::TableSchema(), R"({"id":"m1","title":"pump"})");
  // Users u1 and u2 repeat so that a shared conversion is reused within the page, and "gone" has
  // no user row. The index matches the dashboard: D2 belongs to u1, D3 to the missing owner.
  const char* owners[] = {"u1", "u2", "u1", "gone", "u2"};
  for (int i = 0; i < 5; ++i) {
    // Odd indexes also get a table, so D1 and D3 carry "table" while D0, D2 and D4 lack it.
    // Settings hold the index, which would expose one dashboard's document being handed to
    // another.
    Dashboard("D" + std::to_string(i), "n" + std::to_string(i),
              std::string(R"("catalog":{"id":"c1"},"site":{"id":"s1"},"settings":{"k":)") + std::to_string(i) + "}" +
                  (i % 2 ? R"(,"table":{"id":"m1"})" : ""));
    entity::Row owner;
    owner.Set("user", std::string(owners[i]));
    // Create stored root as owner, so the column is overwritten through the client. The row sets
    // one column and leaves the others as they were.
    client_->Update(c_, project_, "dashboard", "D" + std::to_string(i), db::Record{owner, nullptr});
  }
  db::QueryOption q;
  q.sort = {{"id", 1}};
  q.project = {{"name", 1}, {"settings", 1}, {"user", 1}, {"catalog.name", 1}, {"site.theme", 1}, {"table.title", 1}};
  const DashboardList page = logic_->Query(c_, project_, "root", q);
  // The baseline reads the same rows with the same option and converts them one by one, with
  // nothing shared between them.
  const store::Page rows = store::NewStore(client_)->List(c_, project_, q);
  // The sizes are asserted first because the loop and the checks below index into both lists.
  ASSERT_EQ(page.dashboards.size(), 5u);
  ASSERT_EQ(rows.rows.size(), 5u);
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    EXPECT_EQ(json::Marshal(page.dashboards[i]), json::Marshal(entity::DashboardSchema().FromEntity(rows.rows[i]))) << i;
  }
  // Fixed values guard against both sides being wrong in the same way: D2 is owned by u1, hence
  // "ann", D4 reaches the theme through its site, and D3 has an odd index, hence "pump".
  EXPECT_EQ(page.dashboards[2].at("user").at("name"), "ann");
  EXPECT_EQ(page.dashboards[4].at("site").at("theme").at("name"), "dark");
  EXPECT_EQ(page.dashboards[3].at("table").at("title"), "pump");
  // The route's text form is the same list, written member by member.
  json::array whole;
  for (const auto& row : rows.rows) whole.emplace_back(entity::DashboardSchema().FromEntity(row));
  const DashboardPageText text = logic_->QueryText(c_, project_, "root", q);
  EXPECT_EQ(text.json, json::Marshal(whole));
  EXPECT_EQ(text.count, page.count);
}

// The route's page is read flat and written from its columns where it can be: for every
// kind of option its text is the one the rows read with a map give (Query), with the
// caller's flags, NULL columns, JSON and time columns, gone relations and counts; a page
// that asks for records, or a count alone, is read as before; a stored text that does not
// convert fails the page alike.
TEST_P(DashboardLogicTest, PageTextIsTheRowReadsText) {
  MakeRelatedTables();
  Save(entity::UserSchema(), R"({"id":"u1","name":"ann","password":"h"})");
  Save(entity::CatalogSchema(), R"({"id":"c1","name":"plant"})");
  Save(entity::SiteSchema(), R"({"id":"s1","name":"portal","theme":{"id":"t1"}})");
  // This site exists but its theme does not, so the gap lies one level below the dashboard's own
  // relation.
  Save(entity::SiteSchema(), R"({"id":"s2","name":"themeless","theme":{"id":"gone"}})");
  Save(entity::ThemeSchema(), R"({"id":"t1","name":"dark"})");
  Save(entity::TableSchema(), R"({"id":"m1","title":"pump"})");
  // D0 has no relations at all, while D1 fills them along with the JSON columns and characters
  // that matter when text is escaped. D2 points to a missing catalog and table, and D3 holds an
  // empty string and a false, which must not be written like NULL.
  Dashboard("D0", "bare");
  Dashboard("D1", "full",
            R"("catalog":{"id":"c1"},"site":{"id":"s1"},"table":{"id":"m1"},"tableData":{"id":"r1"},)"
            R"("settings":{"k":[1,{"x":null}]},"i18nProp":{"en":"one"},"data":"{\"cells\":{}}","remark":"<&>")");
  Dashboard("D2", "gone relations", R"("catalog":{"id":"nope"},"site":{"id":"s2"},"table":{"id":"m9"})");
  Dashboard("D3", "nulls", R"("applyStyle":"","autosave":false)");
  for (const char* id : {"D1", "D2"}) {
    entity::Row owner;
    // Wrapping "D1" in a std::string compares the characters; comparing two char pointers would
    // compare addresses.
    owner.Set("user", std::string(id == std::string("D1") ? "u1" : "gone"));
    client_->Update(c_, project_, "dashboard", id, db::Record{owner, nullptr});
  }
  // Focus flags belong to the caller. Ann ends up with true on D1, false on D2 and no flag on D0
  // and D3, and root has none, so the options below meet all three states.
  logic_->Update(c_, project_, Caller{"ann", "", "user"}, "D1", json::object{{"focus", true}});
  logic_->Update(c_, project_, Caller{"ann", "", "user"}, "D2", json::object{{"focus", false}});

  // Options run as different callers because flags depend on the user. In the second one,
  // descending order gives D3, D2, D1, D0; skipping one and limiting to two leaves D2 and D1, with
  // the count taken separately from the page.
  const struct {
    const char* user;
    const char* option;
  } cases[] = {
      {"root", R"({"sort":{"id":1}})"},
      {"root", R"({"sort":{"id":-1},"withCount":true,"limit":2,"skip":1})"},
      {"ann", R"({"sort":{"id":1},"project":{"name":1,"focus":1,"user.name":1,"catalog.name":1,"site.theme":1,)"
              R"("table.title":1,"settings":1,"i18nProp":1,"createTime":1,"modifyTime":1,"remark":1,"data":1}})"},
      {"ann", R"({"filter":{"focus":true},"project":{"name":1}})"},
      {"ann", R"({"filter":{"focus":{"$in":[true,false]}},"sort":{"id":1},"project":{"site":1,"focus":1}})"},
      {"root", R"({"sort":{"id":1},"project":{"applyStyle":1,"autosave":1,"isDelete":1,"cover":1}})"},
      {"root", R"({"withCount":true,"filter":{"id":{"$regex":"^D"}},"sort":{"id":1},"project":{"node":1,"name":1}})"},
      {"root", R"({"withCount":true,"withoutBody":true})"},
      {"ann", R"({"filter":{"focus":"no such flag"}})"},
  };
  for (const auto& tc : cases) {
    const db::QueryOption q = db::QueryOption::FromJson(json::Parse(tc.option));
    // The row read is the reference. Its documents are joined into one array and marshalled, and
    // the text form has to match that string and the count exactly.
    const DashboardList rows = logic_->Query(c_, project_, tc.user, q);
    json::array whole;
    for (const auto& d : rows.dashboards) whole.emplace_back(d);
    const DashboardPageText text = logic_->QueryText(c_, project_, tc.user, q);
    EXPECT_EQ(text.json, json::Marshal(whole)) << tc.user << " " << tc.option;
    EXPECT_EQ(text.count, rows.count) << tc.user << " " << tc.option;
  }

  // The invalid settings text is put in through the client, since the point is how a read handles
  // a column that cannot be parsed.
  entity::Row broken;
  broken.Set("settings", std::string("{not json"));
  client_->Update(c_, project_, "dashboard", "D3", db::Record{broken, nullptr});
  db::QueryOption settings;
  settings.project = {{"settings", 1}};
  std::string by_rows, by_text;
  try {
    logic_->Query(c_, project_, "root", settings);
  } catch (const std::exception& e) {
    by_rows = e.what();
  }
  try {
    logic_->QueryText(c_, project_, "root", settings);
  } catch (const std::exception& e) {
    by_text = e.what();
  }
  // Without this check, two reads that both succeeded would leave two empty messages and compare
  // as equal.
  EXPECT_FALSE(by_rows.empty());
  EXPECT_EQ(by_text, by_rows);
}

TEST_P(DashboardLogicTest, FilterRewrites) {
  Dashboard("D1", "one", R"("site":{"id":"s1"},"catalog":{"id":"c1"})");
  Dashboard("D2", "two", R"("site":{"id":"s2"})");
  contexts_["granted"] = Granted({"D1", "D2"});
  // No flag has been stored yet, so asking for favourites gives an empty list, not the unfiltered
  // one.
  EXPECT_EQ(ListedIds("u", json::object{{"focus", true}}), std::vector<std::string>{});
  logic_->Update(c_, project_, Caller{"u", "", "user"}, "D2", json::object{{"focus", true}});
  db::QueryOption focus;
  focus.filter = {{"focus", true}};
  focus.with_count = true;
  // The filter matches through the caller's own flag, and the count follows the same filter: one,
  // although two dashboards exist.
  const DashboardList favourites = logic_->Query(c_, project_, "u", focus);
  ASSERT_EQ(favourites.dashboards.size(), 1u);
  EXPECT_EQ(favourites.dashboards[0].at("id").as_string(), "D2");
  EXPECT_TRUE(favourites.dashboards[0].at("focus").as_bool());
  EXPECT_EQ(favourites.count, 1);

  // The caller is granted both dashboards, so the filter alone decides. The nested cases show that
  // the rewrite goes down through $and and $or: {"$and":[{"$or":[{"siteId":{"$in":["s2"]}}]}]}
  // still reaches the site relation and gives D2.
  const struct {
    const char* filter;
    std::vector<std::string> listed;
  } cases[] = {
      {R"({"siteId":"s1"})", {"D1"}},
      {R"({"$and":[{"catalogId":"c1"}]})", {"D1"}},
      {R"({"$or":[{"siteId":"s2"},{"catalogId":"c1"}]})", {"D1", "D2"}},
      {R"({"$and":[{"$or":[{"siteId":{"$in":["s2"]}}]}]})", {"D2"}},
      {R"({"createTime":{"$gte":"2000-01-01"}})", {"D1", "D2"}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ListedIds("granted", json::Parse(tc.filter).as_object()), tc.listed) << tc.filter;
  }
  // A filter that cannot be rewritten inside $and, and an $and that is not a list, are answered as
  // bad requests instead of being dropped, which would widen the result.
  for (const char* refused : {R"({"$and":[{"online":true}]})", R"({"$and":5})"}) {
    EXPECT_EQ(CodeOf([&] { ListedIds("granted", json::Parse(refused).as_object()); }),
              errors::ErrBadRequest.code())
        << refused;
  }
}

TEST_P(DashboardLogicTest, ChangesWithEditGrantsNullsAndRecycleBin) {
  // The recycled dashboard and the live one share a name and a catalog, which is accepted because
  // one of them is in the bin. This sets up the name clash that the moves below run into.
  Dashboard("D2", "A", R"("catalog":{"id":"c1"},"isDelete":true)");
  Dashboard("D1", "A", R"("catalog":{"id":"c1"})");
  // The grant names another dashboard, so D1 is outside what this caller may edit or delete.
  contexts_["other"] = Granted({"D9"});
  contexts_["empty"] = Granted({});
  const Caller other{"other", "", "user"};
  EXPECT_EQ(CodeOf([&] { logic_->Update(c_, project_, other, "D1", json::object{{"remark", "x"}}); }), 120050026);
  EXPECT_EQ(CodeOf([&] { logic_->Replace(c_, project_, other, "D1", json::object{{"name", "A"}}); }), 120050026);
  // The delete refusal is a plain error, which the fronts answer as the shared bad request.
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, other, "D1"); }), -1);
  EXPECT_EQ(Count(), 2);

  // A grant with no ids restricts nothing, so this caller may change everything the rest of the
  // test touches.
  const Caller user{"empty", "", "user"};
  // A null that names no nullable column is refused before anything is written.
  EXPECT_NE(CodeOf([&] { logic_->Update(c_, project_, user, "D1", json::object{{"remark", "y"}, {"bogus", nullptr}}); }),
            0);
  EXPECT_TRUE(Stored("D1").IsNull("remark"));
  logic_->Update(c_, project_, user, "D1", json::object{{"remark", "y"}});
  EXPECT_EQ(Stored("D1").Text("catalog"), "c1");  // kept without "catalog"
  // An explicit null clears the relation, whereas the update before it left the member out and
  // kept the catalog.
  logic_->Update(c_, project_, user, "D1", json::object{{"catalog", nullptr}});
  EXPECT_TRUE(Stored("D1").Text("catalog").empty());

  // Puts D1 back into the catalog of the recycled D2 before the move into the bin.
  logic_->Update(c_, project_, user, "D1", json::object{{"catalog", json::object{{"id", "c1"}}}});

  // Into the bin beside a recycled "A": the next free "_n"; back out onto a live name: refused.
  logic_->Update(c_, project_, user, "D1", json::object{{"isDelete", true}});
  EXPECT_EQ(Stored("D1").Text("name"), "A_1");
  // The live name "A" is free again because D1 was renamed on its way into the bin. There "A" and
  // "A_1" are now taken, so D3 becomes "A_2".
  Dashboard("D3", "A", R"("catalog":{"id":"c1"})");
  logic_->Update(c_, project_, user, "D3", json::object{{"isDelete", true}});
  EXPECT_EQ(Stored("D3").Text("name"), "A_2");
  // D3 would come back under its bin name "A_2", and this live dashboard now holds it.
  Dashboard("D4", "A_2", R"("catalog":{"id":"c1"})");
  EXPECT_EQ(CodeOf([&] { logic_->Update(c_, project_, user, "D3", json::object{{"isDelete", false}}); }),
            120010003);
  logic_->Update(c_, project_, user, "D4", json::object{{"remark", "no isDelete"}});
  EXPECT_EQ(std::get<bool>(Stored("D4").Get("isDelete")), false);

  // An inserting replace stores the current time; a replacing one keeps the creation time.
  logic_->Replace(c_, project_, user, "N1", json::object{{"name", "new"}});
  const entity::Row inserted = Stored("N1");
  // Stops the test on NULL, since std::get below throws when the value holds no time. The lower
  // bound then rules out a zero or default time.
  ASSERT_FALSE(inserted.IsNull("createTime"));
  EXPECT_GT(std::get<entity::Time>(inserted.Get("createTime")).Unix(), 1700000000);
  EXPECT_EQ(CodeOf([&] { logic_->Update(c_, project_, user, "missing", json::object{{"remark", "z"}}); }),
            100030002);
}

TEST_P(DashboardLogicTest, CopiesOnlyVisibleSourcesWithFreshKeys) {
  // The data column is JSON text inside JSON. Its cells have two keys without a generated suffix,
  // "root" and "plain", and one with it, "text_1a2b", which also appears as a reference.
  Dashboard("S1", "src",
            R"("data":"{\"cells\":{\"root\":{},\"plain\":{},\"text_1a2b\":{\"ref\":\"text_1a2b\"}}}")");
  Dashboard("S2", "hidden");
  contexts_["granted"] = Granted({"S1"});
  const Caller user{"granted", "", "user"};
  // A source the caller may not see and one that does not exist give the same code, so the answer
  // does not reveal that S2 exists.
  for (const char* source : {"S2", "nobody"}) {
    EXPECT_EQ(CodeOf([&] { logic_->Copy(c_, project_, user, source, json::object{{"name", "copy"}}); }), 100030002)
        << source;
  }
  // A copy needs a name of its own. The count after it confirms that none of the refused copies
  // left a row behind.
  EXPECT_EQ(CodeOf([&] { logic_->Copy(c_, project_, user, "S1", json::object{}); }), 120050007);
  EXPECT_EQ(Count(), 2);

  const json::object copy = logic_->Copy(c_, project_, user, "S1", json::object{{"name", "copy"}, {"remark", "r"}});
  EXPECT_EQ(copy.at("name").as_string(), "copy");
  EXPECT_EQ(copy.at("remark").as_string(), "r");
  const json::object cells = json::Parse(copy.at("data").as_string()).at("cells").as_object();
  EXPECT_TRUE(cells.contains("root"));
  EXPECT_TRUE(cells.contains("plain"));
  EXPECT_FALSE(cells.contains("text_1a2b"));
  // The new suffix is not predictable, so the key is found by its prefix. If none is found, the
  // empty string fails the pattern check.
  std::string fresh;
  for (const auto& [key, value] : cells) {
    if (key.starts_with("text_")) fresh = key;
  }
  EXPECT_TRUE(testing_support::FullMatch(fresh, "text_[0-9a-f]{4}"));
  EXPECT_EQ(cells.at(fresh).at("ref").as_string(), fresh);  // references follow the key
  EXPECT_EQ(Count(), 3);
  // The copy keeps the source's owner unless the changes name one; changed data is not taken.
  EXPECT_EQ(Stored(std::string(copy.at("id").as_string())).Text("user"), "root");
  // The changes name an owner, which is taken, and new data, which is not: "plain" is still among
  // the stored cells although "{}" was sent.
  const json::object moved = logic_->Copy(
      c_, project_, user, "S1", json::object{{"name", "copy2"}, {"user", {{"id", "granted"}}}, {"data", "{}"}});
  const entity::Row stored = Stored(std::string(moved.at("id").as_string()));
  EXPECT_EQ(stored.Text("user"), "granted");
  EXPECT_TRUE(json::Parse(stored.Text("data")).at("cells").as_object().contains("plain"));
}

// Every occurrence of a renamed key follows it, whether the new keys are as long as the old
// (replaced where they lie) or not (a new text): putting the old keys back gives the text.
TEST(CellKeys, EveryOccurrenceFollowsItsKey) {
  // In the first text the old suffixes have four characters like the new ones, so lengths stay
  // equal. In the second, "text_1" grows from six characters to nine, and "text_1text_1" has two
  // occurrences side by side.
  const char* texts[] = {
      R"({"cells":{"root":{},"text_1a2b":{"ref":"text_1a2b","s":"x text_1a2b y"},"line_00ff":{"to":"text_1a2b"}},"z":"line_00ff"})",
      R"({"cells":{"text_1":{"ref":"text_1"},"line_abcd":{"to":"text_1","s":"text_1text_1"}},"z":"line_abcd"})",
  };
  for (const char* text : texts) {
    const std::string renewed = WithNewCellKeys(text);
    const json::object before = json::Parse(text).at("cells").as_object();
    const json::object after = json::Parse(renewed).at("cells").as_object();
    ASSERT_EQ(after.size(), before.size()) << text;
    std::string restored = renewed;
    // Walks both objects in step, which relies on the renaming keeping the cells in their order.
    for (auto old_key = before.begin(), new_key = after.begin(); old_key != before.end(); ++old_key, ++new_key) {
      if (old_key->key() != "root") {
        EXPECT_NE(old_key->key(), new_key->key()) << text;
      }
      // After putting an old key back, the search resumes behind it, by the old key's length, so
      // text already restored is not scanned again.
      for (size_t at = restored.find(new_key->key()); at != std::string::npos;
           at = restored.find(new_key->key(), at + old_key->key().size())) {
        restored.replace(at, new_key->key().size(), old_key->key());
      }
    }
    // Equality of the whole text shows that no occurrence was missed and that nothing besides the
    // keys changed.
    EXPECT_EQ(restored, text);
  }
}

TEST(CellKeys, UniqueAcrossManyCellsOfOnePrefix) {
  json::object cells;
  // Four hex digits give 65536 suffixes, so 5000 unchecked random draws would be expected to
  // collide roughly 190 times. Two cells with the same key would merge when parsed and bring the
  // size below 5000.
  for (int i = 0; i < 5000; ++i) cells["cell_" + std::to_string(10000 + i)] = json::object{};
  const std::string text = json::Marshal(json::object{{"cells", cells}});
  const json::object renewed = json::Parse(WithNewCellKeys(text)).at("cells").as_object();
  EXPECT_EQ(renewed.size(), 5000u);
  // The old keys end in five digits, from cell_10000 to cell_14999, so matching four hex digits
  // also proves that each one was replaced.
  for (const auto& [key, value] : renewed) EXPECT_TRUE(testing_support::FullMatch(std::string(key), "cell_[0-9a-f]{4}"));
  // A document whose top level is not an object throws instead of being returned unchanged.
  EXPECT_ANY_THROW(WithNewCellKeys("[1]"));
}

// Supplies the engine for the TEST_P cases of the fixture; the CellKeys tests need no store and
// run without it.
INSTANTIATE_TEST_SUITE_P(Engines, DashboardLogicTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace dashboard::logic
