// The catalog logic over the test engine: default orders, the name scope, PATCH and PUT
// with their parent rules, the reads and list rewrites, and the subtree delete.
#include "core/catalog/logic_impl.h"

#include <gtest/gtest.h>

#include "core/dashboard/reads.h"
#include "core/role/logic.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace catalog::logic {
namespace {

using ::testing_support::CodeOf;
using ::testing_support::Doc;

// Runs the logic against a database engine. The helpers go two ways: Create and List pass through
// logic_, while Save and Stored talk to the tables directly, so a test can set up rows without the
// logic's checks and defaults and see the columns as stored.
class CatalogLogicTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    client_->CreateDB(project_);
    // More than the catalog table: users, roles and sites are read along with catalogs or by the
    // administrator check, and dashboards and tables are what a delete unfiles.
    for (const entity::Schema* kind : {&entity::CatalogSchema(), &entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::SiteSchema(),
                                       &entity::DashboardSchema(), &entity::TableSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    Save(entity::UserSchema(), R"({"id":"u1","name":"Ann","password":"hash"})");
    Save(entity::UserSchema(), R"({"id":"admin","name":"admin","isSuper":true})");
    // `models` stays null, so a cascading delete is refused whoever asks.
    Deps d;
    d.store = store::NewStore(client_, dashboard::store::UnfileByTx);
    d.roles = role::logic::NewRole(client_);
    d.root_user = "root";
    logic_ = std::make_unique<Catalogs>(std::move(d));
  }

  void Save(const entity::Schema& kind, const std::string& doc) {
    std::vector<db::Record> rows{{kind.ToEntity(Doc(doc)), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  std::string Create(const std::string& doc, const std::string& user = "u1") {
    return logic_->Create(c_, project_, user, Doc(doc));
  }
  // An unknown id leaves the row empty, so `values.empty()` serves as the test for a missing row.
  entity::Row Stored(const std::string& id, const entity::Schema& kind = entity::CatalogSchema()) {
    entity::Row row;
    client_->FindByID(c_, project_, kind.TableName(), id, &row, &kind.Table());
    return row;
  }
  std::optional<double> OrderOf(const std::string& id) {
    const auto* d = std::get_if<double>(&Stored(id).Get("order"));
    return d ? std::optional<double>(*d) : std::nullopt;
  }
  std::vector<json::object> List(const std::string& option) {
    db::QueryOption q = db::QueryOption::FromJson(json::Parse(option));
    return logic_->Query(c_, project_, std::move(q)).docs;
  }

  std::unique_ptr<Catalogs> logic_;
};

TEST_P(CatalogLogicTest, NewCatalogsAreOrderedAfterEveryOther) {
  EXPECT_EQ(OrderOf(Create(R"({"id":"a","name":"a"})")), 0.0);
  EXPECT_EQ(OrderOf(Create(R"({"id":"b","name":"b"})")), 1.0);
  // An explicit order is kept, and its 10 raises the highest for the whole project: d lands on 11
  // though it has no sibling under b.
  Create(R"({"id":"c","name":"c","order":10,"parent":{"id":"a"}})");
  EXPECT_EQ(OrderOf(Create(R"({"id":"d","name":"d","parent":{"id":"b"}})")), 11.0) << "the project's highest";
  // A catalog whose order was cleared does not count, on engines that sort NULL first too.
  logic_->Update(c_, project_, "d", Doc(R"({"order":null})"));
  EXPECT_EQ(OrderOf("d"), std::nullopt);
  // With d cleared, c's 10 is the highest again, so 10 + 1 gives 11 a second time.
  EXPECT_EQ(OrderOf(Create(R"({"id":"e","name":"e"})")), 11.0);

  // The owner is the caller, whatever the document says; no parent makes a root.
  const std::string id = Create(R"({"name":"f","user":{"id":"other"}})");
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(Stored(id).Text("user"), "u1");
  EXPECT_EQ(Stored(id).Text("parent"), "");
}

TEST_P(CatalogLogicTest, NamesAreUniquePerTypeWithinTheirScope) {
  // Two roots of one type, which serve as parents below; "plants" is also the name that x6 and the
  // rename of x2 run into.
  Create(R"({"id":"p1","name":"plants","type":"t"})");
  Create(R"({"id":"p2","name":"sites","type":"t"})");
  // The rows run in order and build on each other: x3 is refused because x1 was stored, y2 because
  // of y1. Code 0 means the document is accepted.
  struct Case {
    const char* doc;
    int64_t code;
  } cases[] = {
      {R"({"id":"x1","name":"pumps","type":"t","parent":{"id":"p1"}})", 0},
      {R"({"id":"x2","name":"pumps","type":"t","parent":{"id":"p2"}})", 0},  // another parent
      {R"({"id":"x3","name":"pumps","type":"t","parent":{"id":"p1"}})", 120010003},
      {R"({"id":"x4","name":"pumps","type":"t"})", 120010003},  // no parent object: the whole type
      {R"({"id":"x5","name":"pumps","type":"u"})", 0},          // another type
      {R"({"id":"x6","name":"plants","type":"t","parent":{"id":""}})", 120010003},  // among the roots
      {R"({"id":"x7","name":" pumps ","type":"t","parent":{"id":"p1"}})", 0},       // compared as given
      {R"({"id":"x8","name":"  ","type":"t"})", 120010002},
      {R"({"id":"y1","name":"plain"})", 0},
      {R"({"id":"y2","name":"plain","parent":{"id":""}})", 120010003},  // both without type
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.doc);
    try {
      Create(k.doc);
      // Reached only when nothing was thrown, so a document that should be refused but is stored
      // fails here.
      EXPECT_EQ(k.code, 0);
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), k.code);
      EXPECT_EQ(e.field(), "name");
    }
  }
  EXPECT_TRUE(Stored("x3").values.empty());
  // Renaming onto a taken name; the stored type scopes a PATCH without one.
  EXPECT_EQ(CodeOf([&] { logic_->Update(c_, project_, "x2", Doc(R"({"name":"plants"})")); }), 120010003);
  // The PATCH above names no parent, so "plants" is looked up across type "t" and found at the
  // root p1, though x2 sits under p2. The name "x2" is free in that scope.
  EXPECT_EQ(CodeOf([&] { logic_->Update(c_, project_, "x2", Doc(R"({"name":"x2"})")); }), 0);
  EXPECT_EQ(Stored("x2").Text("type"), "t");
}

TEST_P(CatalogLogicTest, PatchAndPutFollowTheParentRules) {
  // Builds a chain in which a holds b and b holds c, with p1 as a separate root to move to.
  Create(R"({"id":"a","name":"a","type":"t","site":{"id":"s1"}})");
  Create(R"({"id":"b","name":"b","parent":{"id":"a"}})");
  Create(R"({"id":"c","name":"c","parent":{"id":"b"}})");
  Create(R"({"id":"p1","name":"p1"})");
  const auto patch = [&](const std::string& id, const std::string& doc) {
    return CodeOf([&] { logic_->Update(c_, project_, id, Doc(doc)); });
  };
  EXPECT_EQ(patch("c", R"({"parent":"p1"})"), 0);
  EXPECT_EQ(Stored("c").Text("parent"), "b") << "a plain text places nothing";
  EXPECT_EQ(patch("c", R"({"parent":{"id":""}})"), 0);
  EXPECT_EQ(Stored("c").Text("parent"), "b") << "an empty id is not written";
  EXPECT_EQ(patch("c", R"({"parent":{"id":"p1"}})"), 0);
  EXPECT_EQ(Stored("c").Text("parent"), "p1");
  // The move check looks for the target in c's own subtree, so an id that is not there passes.
  EXPECT_EQ(patch("c", R"({"parent":{"id":"gone"}})"), 0) << "a parent that does not exist is no error";
  // Null clears the column to NULL, whereas a root made by Create holds the empty text.
  EXPECT_EQ(patch("c", R"({"parent":null})"), 0);
  EXPECT_TRUE(entity::IsNull(Stored("c").Get("parent")));

  // Below itself: onto itself, a child or a grandchild is refused, by PATCH and PUT.
  EXPECT_EQ(patch("c", R"({"parent":{"id":"b"}})"), 0);
  // The chain is whole again, so these are a itself, its child and its grandchild.
  for (const char* target : {"a", "b", "c"}) {
    SCOPED_TRACE(target);
    const std::string doc = std::string(R"({"parent":{"id":")") + target + R"("}})";
    EXPECT_EQ(patch("a", doc), 120010010);
    // `doc.substr(1)` drops the opening brace to join the two texts: for "b" the body is
    // {"name":"a","parent":{"id":"b"}}.
    EXPECT_EQ(CodeOf([&] { logic_->Replace(c_, project_, "a", Doc(R"({"name":"a",)" + doc.substr(1))); }),
              120010010);
  }
  EXPECT_EQ(Stored("a").Text("parent"), "");

  // A null key that names no nullable column is refused before anything is written.
  EXPECT_EQ(patch("a", R"({"name":"renamed","bogus":null})"), 100020001);
  // createTime is a column, but not a nullable one, so it is refused like the unknown key.
  EXPECT_EQ(patch("a", R"({"name":"renamed","createTime":null})"), 100020001);
  EXPECT_EQ(Stored("a").Text("name"), "a");
  EXPECT_EQ(patch("a", R"({"name":"renamed","order":null})"), 0);
  EXPECT_EQ(Stored("a").Text("name"), "renamed");
  EXPECT_EQ(Stored("a").Text("type"), "t");

  // PUT writes every column: a root without owner, order or site, with its creation time
  // and type kept; an unknown id inserts with the current time.
  const entity::Value created = Stored("b").Get("createTime");
  // Replace fills in no owner and no order, unlike Create, so those columns end up empty when the
  // document leaves them out.
  logic_->Replace(c_, project_, "b", Doc(R"({"name":"x"})"));
  const entity::Row b = Stored("b");
  EXPECT_EQ(b.Text("parent"), "");
  EXPECT_EQ(b.Text("user"), "");
  EXPECT_EQ(b.Text("site"), "");
  EXPECT_TRUE(entity::IsNull(b.Get("order")));
  EXPECT_EQ(b.Get("createTime"), created);
  logic_->Replace(c_, project_, "new", Doc(R"({"name":"n"})"));
  const auto* fresh = std::get_if<entity::Time>(&Stored("new").Get("createTime"));
  ASSERT_NE(fresh, nullptr);
  EXPECT_GT(fresh->instant().time_since_epoch().count(), 0);
}

TEST_P(CatalogLogicTest, ReadsAndListsWithTheirRelations) {
  Save(entity::SiteSchema(), R"({"id":"s1","name":"portal","theme":{"id":"gone"}})");
  Create(R"({"id":"a","name":"a","site":{"id":"s1"}})");
  Create(R"({"id":"b","name":"b","parent":{"id":"a"}})");
  // No user u2 is stored; c serves as the catalog of another owner.
  Create(R"({"id":"c","name":"c"})", "u2");

  EXPECT_EQ(logic_->Get(c_, project_, "a").at("parent"), json::object());
  EXPECT_EQ(logic_->Get(c_, project_, "none"), Doc(R"({"parent":{}})"));
  const json::object b = logic_->Get(c_, project_, "b");
  EXPECT_EQ(b.at("parent").at("name"), "a");
  EXPECT_EQ(b.at("parentId"), "a");
  EXPECT_EQ(b.at("user").at("name"), "Ann");
  EXPECT_FALSE(b.at("user").as_object().contains("password"));
  const json::object a = logic_->Get(c_, project_, "a");
  EXPECT_EQ(a.at("site").at("theme").at("name"), "gone") << "a theme that is gone reads as its id";

  // Without a projection: ids and names only.
  for (const auto& d : List(R"({"sort":{"id":1}})")) {
    EXPECT_EQ(d.size(), 2u) << json::Marshal(d);
    EXPECT_TRUE(d.contains("id") && d.contains("name"));
  }
  const auto with_parents = List(R"({"sort":{"id":1},"project":{"parent":1,"name":1}})");
  ASSERT_EQ(with_parents.size(), 3u);
  // Sorted by id, index 0 is the root a and index 1 is b. Get gives a root an empty parent object,
  // while Query leaves the key out.
  EXPECT_FALSE(with_parents[0].contains("parent")) << "roots carry none in lists";
  EXPECT_EQ(with_parents[1].at("parent").at("id"), "a");
  EXPECT_EQ(with_parents[1].at("parent").at("name"), "a");

  // Relation ids: a text moves onto the column with the owner attached; a list there
  // becomes the empty text; "online" is refused.
  const auto owned = List(R"({"filter":{"userId":"u1"},"sort":{"id":1}})");
  ASSERT_EQ(owned.size(), 2u);
  EXPECT_EQ(owned[0].at("user").at("name"), "Ann");
  // The emptied text matches no row, as each catalog here has an owner.
  const auto ownerless = List(R"({"filter":{"userId":["u1"]}})");
  EXPECT_TRUE(ownerless.empty());
  // An operator object keeps its "$in" list when it moves to the site column; of the three
  // catalogs, a alone has s1.
  const auto sited = List(R"({"filter":{"siteId":{"$in":["s1"]}},"project":{"site.name":1}})");
  ASSERT_EQ(sited.size(), 1u);
  EXPECT_EQ(sited[0].at("site").at("name"), "portal");
  // The condition sits inside "$or": the walk over the filter's key positions reaches nested ones
  // too.
  EXPECT_EQ(CodeOf([&] { List(R"({"filter":{"$or":[{"online":true}]}})"); }), 400);

  db::QueryOption counted = db::QueryOption::FromJson(json::Parse(R"({"withCount":true,"limit":1})"));
  const Page page = logic_->Query(c_, project_, std::move(counted));
  // Counts all matches; the limit of 1 cuts the documents alone.
  EXPECT_EQ(page.count, 3);
  EXPECT_EQ(page.docs.size(), 1u);
}

TEST_P(CatalogLogicTest, DeletesTheSubtreeAndUnfilesItsItems) {
  Create(R"({"id":"a","name":"a"})");
  Create(R"({"id":"b","name":"b","parent":{"id":"a"}})");
  Create(R"({"id":"c","name":"c","parent":{"id":"b"}})");
  Create(R"({"id":"other","name":"other"})");
  // d1 lies at the bottom of the subtree to be deleted, m1 in its middle and d2 outside it.
  Save(entity::DashboardSchema(), R"({"id":"d1","name":"d1","catalog":{"id":"c"}})");
  Save(entity::DashboardSchema(), R"({"id":"d2","name":"d2","catalog":{"id":"other"}})");
  Save(entity::TableSchema(), R"({"id":"m1","title":"m1","catalog":{"id":"b"}})");

  // A cascade needs the root user or an administrator and a model logic to run it.
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, "u1", "a", "true"); }), errors::ErrNoPerm.code());
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, "admin", "a", "true"); }), errors::ErrNoPerm.code());
  EXPECT_FALSE(Stored("c").values.empty());

  // The exact text "true" is what cascades: "TRUE" makes a plain delete, open to u1 and answering
  // no ids.
  EXPECT_TRUE(logic_->Delete(c_, project_, "u1", "a", "TRUE").empty());
  for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(Stored(id).values.empty()) << id;
  EXPECT_FALSE(Stored("other").values.empty());
  EXPECT_EQ(Stored("d1", entity::DashboardSchema()).Text("catalog"), "");
  EXPECT_EQ(Stored("d2", entity::DashboardSchema()).Text("catalog"), "other");
  EXPECT_EQ(Stored("m1", entity::TableSchema()).Text("catalog"), "");

  // A loop written straight into storage still ends the walk.
  Save(entity::CatalogSchema(), R"({"id":"l1","name":"l1","parent":{"id":"l2"}})");
  // l1 and l2 are each other's parent, so a walk that did not keep track of visited ids would
  // never end.
  Save(entity::CatalogSchema(), R"({"id":"l2","name":"l2","parent":{"id":"l1"}})");
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, "u1", "l1", ""); }), 0);
  EXPECT_TRUE(Stored("l2").values.empty());
}

// Each test above runs once per engine, which matters where they differ, as in sorting NULL.
INSTANTIATE_TEST_SUITE_P(Engines, CatalogLogicTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace catalog::logic
