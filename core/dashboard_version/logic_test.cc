// The version logic over the test engine: who sees which versions, the list's relations
// and rewrites, and who may change or delete a version.
#include "core/dashboard_version/logic_impl.h"

#include <gtest/gtest.h>

#include <map>

#include "core/role/logic.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace dashboard_version::logic {
namespace {

using ::testing_support::CodeOf;
using ::testing_support::Doc;

// Every version here is created by ann, so what a caller sees follows from who asks: root by
// Deps::root_user, admin by its user row, ann by her grants, bob by an empty list. Tests act
// through logic_ as one of them, then check its answer or, through Stored, the table itself.
class VersionLogicTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    client_->CreateDB(project_);
    for (const entity::Schema* kind :
         {&entity::DashboardDraftSchema(), &entity::DashboardSchema(), &entity::UserSchema(), &entity::RoleSchema(),
          &entity::UserRole()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    // The password is stored so that the tests can check that answers leave it out. Neither root
    // nor bob has a user row, so a version of bob's names a creator that cannot be found.
    Save(entity::UserSchema(), R"({"id":"ann","name":"Ann","password":"hash"})");
    Save(entity::UserSchema(), R"({"id":"admin","name":"admin","isSuper":true})");
    // d1 shows model m1; d2 and d3 show records r1 and r2 of model m2; d4 has no model.
    Save(entity::DashboardSchema(), R"({"id":"d1","name":"one","table":{"id":"m1"}})");
    Save(entity::DashboardSchema(), R"({"id":"d2","name":"two","table":{"id":"m2"},"tableData":{"id":"r1"}})");
    Save(entity::DashboardSchema(), R"({"id":"d3","name":"three","table":{"id":"m2"},"tableData":{"id":"r2"}})");
    Save(entity::DashboardSchema(), R"({"id":"d4","name":"four"})");
    // The flag grants the whole model, otherwise only the listed records count: m1 admits d1, and
    // m2 with r1 admits d2 but not d3, whose record is r2. d4 names no model, so no grant reaches
    // it.
    grants_["ann"] = {{"m1", {}, true}, {"m2", {"r1"}, false}};
    grants_["bob"] = {};
    Deps d;
    d.store = store::NewVersions(client_);
    d.roles = role::logic::NewRole(client_);
    // Read from the fixture at call time. A user without an entry gets an empty list from
    // operator[], the same as bob; "broken" stands for a filter read that fails.
    d.record_filters = [this](const ctx::Context&, const std::string&, const std::string& user) {
      if (user == "broken") throw std::runtime_error("cache down");
      return grants_[user];
    };
    d.root_user = "root";
    logic_ = std::make_unique<Versions>(std::move(d));
    // ann creates all four, though her grants leave out d3 and d4: a version can be saved for a
    // dashboard its creator may not list, and creating it does not make it visible to her.
    for (const char* dashboard : {"d1", "d2", "d3", "d4"}) {
      logic_->Create(c_, project_, "ann",
                     Doc(std::string(R"({"id":"v-)") + dashboard + R"(","versionName":"v","dashboard":{"id":")" +
                         dashboard + R"("}})"));
    }
  }

  void Save(const entity::Schema& kind, const std::string& doc) {
    std::vector<db::Record> rows{{kind.ToEntity(Doc(doc)), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  std::vector<std::string> Listed(const std::string& user, json::object filter = {}) {
    db::QueryOption q;
    q.filter = std::move(filter);
    q.sort = {{"id", 1}};
    std::vector<std::string> out;
    for (const auto& d : logic_->Query(c_, project_, user, std::move(q)).docs) out.emplace_back(d.at("id").as_string());
    return out;
  }
  // Reads the table directly, past the caller's visibility. An id with no row leaves the Row
  // without values, which is how the tests tell that nothing is stored.
  entity::Row Stored(const std::string& id) {
    entity::Row row;
    client_->FindByID(c_, project_, "dashboard_draft", id, &row, &entity::DashboardDraftSchema().Table());
    return row;
  }

  // Declared before logic_, whose filter callback reads it, so it is destroyed after logic_.
  std::map<std::string, std::vector<store::RecordGrant>> grants_;
  std::unique_ptr<Versions> logic_;
};

TEST_P(VersionLogicTest, EachCallerSeesTheVersionsOfHisDashboards) {
  using V = std::vector<std::string>;
  const V all{"v-d1", "v-d2", "v-d3", "v-d4"};
  struct Case {
    const char* user;
    V listed;
  } cases[] = {
      {"root", all},
      {"admin", all},
      {"ann", {"v-d1", "v-d2"}},  // the whole of m1, and r1 of m2
      {"bob", {}},                // no record filters: nothing
  };
  // List and single read must agree: what a caller's list leaves out, Get answers with an empty
  // document, not with an error.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.user);
    EXPECT_EQ(Listed(k.user), k.listed);
    for (const std::string& id : all) {
      const bool sees = std::find(k.listed.begin(), k.listed.end(), id) != k.listed.end();
      const json::object doc = logic_->Get(c_, project_, k.user, id);
      EXPECT_EQ(doc.empty(), !sees) << id;
    }
  }
  // The visibility joins the caller's own conditions, at every place of the filter.
  EXPECT_EQ(Listed("ann", Doc(R"({"$or":[{"dashboardId":"d3"},{"dashboardId":"d2"}]})")), V{"v-d2"});
  // The same filter for root keeps v-d3, so it is the grants and not the filter that drop it for
  // ann. The sort puts v-d2 first, though the filter names d3 first.
  EXPECT_EQ(Listed("root", Doc(R"({"$or":[{"dashboardId":"d3"},{"dashboardId":"d2"}]})")), (V{"v-d2", "v-d3"}));
  EXPECT_EQ(logic_->Get(c_, project_, "root", "none"), json::object());
  EXPECT_EQ(CodeOf([&] { Listed("broken"); }), -1) << "no list without the record filters";

  // 400 for an online condition and for an "$and" the visibility cannot join.
  EXPECT_EQ(CodeOf([&] { Listed("root", Doc(R"({"$and":[{"online":true}]})")); }), 400);
  // Asked by ann because her list needs a dashboard condition added; a text under "$and" has no
  // place for it, so the call fails.
  EXPECT_EQ(CodeOf([&] { Listed("ann", Doc(R"({"$and":"x"})")); }), 400);
}

TEST_P(VersionLogicTest, ListsAttachTheirRelationsOncePerKind) {
  logic_->Create(c_, project_, "ann", Doc(R"({"id":"v-d1b","versionName":"w","dashboard":{"id":"d1"}})"));
  db::QueryOption q;
  q.filter = Doc(R"({"dashboardId":"d1"})");
  // Names no dashboard field and only the password of the user. The document still carries the
  // dashboard's id and name and the user's name, while the password is left out.
  q.project = Doc(R"({"versionName":1,"createTime":1,"user.password":1})");
  q.sort = {{"id", 1}};
  q.with_count = true;
  const Page page = logic_->Query(c_, project_, "root", std::move(q));
  ASSERT_EQ(page.docs.size(), 2u);
  EXPECT_EQ(page.count, 2);
  const json::object& first = page.docs.front();
  EXPECT_EQ(first.at("versionName"), "v");
  EXPECT_TRUE(first.contains("createTime"));
  EXPECT_EQ(first.at("dashboard").at("id"), "d1");
  EXPECT_EQ(first.at("dashboard").at("name"), "one");
  EXPECT_EQ(first.at("user").at("name"), "Ann");
  EXPECT_FALSE(first.at("user").as_object().contains("password"));

  // Without a projection only the ids.
  const Page bare = logic_->Query(c_, project_, "root", {});
  ASSERT_EQ(bare.docs.size(), 5u);
  EXPECT_EQ(bare.count, 0);
  for (const auto& d : bare.docs) EXPECT_EQ(d.size(), 1u) << json::Marshal(d);

  // The single read: the deleted dashboard reads as an empty one.
  client_->DeleteByID(c_, project_, "dashboard", std::string("d4"));
  // The store's single read fetches the whole user row without a projection, so the missing
  // password is checked here apart from the list.
  const json::object orphan = logic_->Get(c_, project_, "admin", "v-d4");
  EXPECT_EQ(orphan.at("id"), "v-d4");
  EXPECT_EQ(orphan.at("user").at("name"), "Ann");
  EXPECT_FALSE(orphan.at("user").as_object().contains("password"));
}

// The answer's text is the text of the page's documents, whoever asks and whatever the
// projection reads, with related rows missing, shared or gone.
TEST_P(VersionLogicTest, PageTextsAreTheTextsOfTheDocuments) {
  // Angle brackets in the name check that both ways of writing escape text alike.
  logic_->Create(c_, project_, "ann", Doc(R"({"id":"v-d1b","versionName":"<w>","dashboard":{"id":"d1"}})"));
  // ann sees this one through her grant on r1, though bob made it; bob has no user row, so its
  // creator is missing.
  logic_->Create(c_, project_, "bob", Doc(R"({"id":"v-bob","versionName":"b","dashboard":{"id":"d2"}})"));
  logic_->Create(c_, project_, "ann", Doc(R"({"id":"v-gone","versionName":"g","dashboard":{"id":"gone"}})"));
  client_->DeleteByID(c_, project_, "dashboard", std::string("d3"));
  const struct {
    const char* user;
    const char* query;
  } cases[] = {
      {"root", "{}"},
      {"root", R"({"project":{"versionName":1,"dashboard.name":1,"user.name":1},"withCount":true})"},
      {"admin", R"({"project":{"dashboard":1,"user":1,"createTime":1}})"},
      {"ann", R"({"project":{"versionName":1,"dashboard.name":1,"user.name":1},"withCount":true})"},
      {"ann", R"({"project":{"user.password":1,"user.name":1},"filter":{"dashboardId":"d1"}})"},
      {"bob", R"({"project":{"versionName":1},"withCount":true})"},
      {"ann", R"({"project":{"versionName":1,"user.name":1},"withCount":true,"withoutBody":true})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.user) + " " + k.query);
    const json::object query = Doc(k.query);
    // Built anew for each call, so both start from equal options; with the sort by id the two
    // answers can be compared as exact text.
    auto option = [&] {
      db::QueryOption q;
      if (const json::value* p = query.if_contains("project")) q.project = p->as_object();
      if (const json::value* f = query.if_contains("filter")) q.filter = f->as_object();
      if (query.contains("withCount")) q.with_count = true;
      // The store's QueryFlat reads nothing for such an option, so the text's count has to come
      // from Query.
      if (query.contains("withoutBody")) q.without_body = true;
      q.sort = {{"id", 1}};
      return q;
    };
    const Page page = logic_->Query(c_, project_, k.user, option());
    const PageText text = logic_->QueryText(c_, project_, k.user, option());
    json::array docs;
    for (const auto& d : page.docs) docs.emplace_back(d);
    EXPECT_EQ(text.json, json::Marshal(docs));
    EXPECT_EQ(text.count, page.count);
  }
}

TEST_P(VersionLogicTest, WritesKeepCreatorsAndTimes) {
  // The creator is the caller, whatever the document says.
  const std::string id =
      logic_->Create(c_, project_, "bob", Doc(R"({"versionName":"v","username":"B.","user":{"id":"ann"}})"));
  EXPECT_EQ(id.size(), 24u);
  // Create overwrites a foreign creator, where Update and Replace refuse one; "username" is a
  // column of its own and stays as sent.
  EXPECT_EQ(Stored(id).Text("user"), "bob");
  EXPECT_EQ(Stored(id).Text("username"), "B.");
  const entity::Value created = Stored(id).Get("createTime");

  // PATCH: empty and null values change nothing; an unknown id stores nothing.
  logic_->Update(c_, project_, "bob", id, Doc(R"({"remark":"r"})"));
  logic_->Update(c_, project_, "bob", id, Doc(R"({"remark":"","versionName":null})"));
  EXPECT_EQ(Stored(id).Text("remark"), "r");
  EXPECT_EQ(Stored(id).Text("versionName"), "v");
  logic_->Update(c_, project_, "bob", "none", Doc(R"({"remark":"r"})"));
  EXPECT_TRUE(Stored("none").values.empty());

  // PUT writes every column and keeps the creation time; on an unknown id it inserts with
  // the current time.
  logic_->Replace(c_, project_, "bob", id, Doc(R"({"versionName":"w","user":{"id":"bob"}})"));
  // The document leaves out "remark", so the "r" stored above is cleared, where PATCH would have
  // kept it.
  EXPECT_EQ(Stored(id).Text("remark"), "");
  EXPECT_EQ(Stored(id).Text("dashboard"), "");
  EXPECT_EQ(Stored(id).Get("createTime"), created);
  logic_->Replace(c_, project_, "bob", "fresh", Doc(R"({"versionName":"x"})"));
  const auto* fresh = std::get_if<entity::Time>(&Stored("fresh").Get("createTime"));
  ASSERT_NE(fresh, nullptr);
  EXPECT_GT(fresh->instant().time_since_epoch().count(), 0);
}

TEST_P(VersionLogicTest, OnlyCreatorsRootAndAdministratorsChangeAVersion) {
  struct Case {
    const char* name;
    std::function<void(const std::string& user)> write;
  } writes[] = {
      {"PATCH", [&](const std::string& u) { logic_->Update(c_, project_, u, "v-d1", Doc(R"({"remark":"x"})")); }},
      {"PUT", [&](const std::string& u) {
         // PUT writes every column, so the document names the creator; for admin and root this
         // also shows that they may name somebody else.
         logic_->Replace(c_, project_, u, "v-d1", Doc(R"({"remark":"x","user":{"id":"ann"}})"));
       }},
      {"DELETE", [&](const std::string& u) { logic_->Delete(c_, project_, u, "v-d1"); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(CodeOf([&] { w.write("bob"); }), errors::ErrNoPerm.code());
    EXPECT_EQ(Stored("v-d1").Text("remark"), "");
    // Still reading ann shows that the refused DELETE left the row in place.
    EXPECT_EQ(Stored("v-d1").Text("user"), "ann");
  }
  // Naming another creator is refused as well, on one's own version or a new one.
  EXPECT_EQ(CodeOf([&] { logic_->Update(c_, project_, "ann", "v-d1", Doc(R"({"user":{"id":"bob"}})")); }),
            errors::ErrNoPerm.code());
  // No row has this id, so only the creator named in the document can cause the refusal, and it
  // comes before the insert.
  EXPECT_EQ(CodeOf([&] { logic_->Replace(c_, project_, "bob", "new", Doc(R"({"user":{"id":"ann"}})")); }),
            errors::ErrNoPerm.code());
  EXPECT_TRUE(Stored("new").values.empty());

  for (const char* user : {"ann", "admin", "root"}) {
    SCOPED_TRACE(user);
    for (const auto& w : writes) {
      // DELETE waits until after the loop: run by ann, it would leave admin and root no version to
      // change.
      if (std::string_view(w.name) != "DELETE") {
        EXPECT_EQ(CodeOf([&] { w.write(user); }), 0) << w.name;
      }
    }
  }
  EXPECT_EQ(Stored("v-d1").Text("remark"), "x");
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, "admin", "v-d1"); }), 0);
  EXPECT_TRUE(Stored("v-d1").values.empty());
  // bob was refused while the row existed; with it gone there is no creator to check him against.
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, "bob", "v-d1"); }), 0) << "an unknown id is no error";
}

INSTANTIATE_TEST_SUITE_P(Engines, VersionLogicTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace dashboard_version::logic
