// The dashboard store on SQLite and PostgreSQL: name rules, reads with relations, the
// delete transaction with its home references and the grants of new dashboards.
#include "core/dashboard/store.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/json/fields.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace dashboard::store {
namespace {

using ::testing_support::CodeOf;

// Fixture of the suite. The client, the context and the project come from the base; tests put rows
// in through the client directly and then call the store, so a fault in the store's writes cannot
// hide in the arranged data.
class DashboardStoreTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Returning here leaves store_ null, and the test bodies use it unchecked. They stay out of
    // the way only if the base's SetUp skipped or failed fatally, as googletest then does not run
    // the body.
    if (!client_) return;
    client_->CreateDB(project_);
    // The tables the tests rely on, link tables included. A test that saves a further kind needs
    // it in this list, or creates its table itself as the one with "pump" does.
    for (const entity::Schema* kind :
         {&entity::DashboardSchema(), &entity::DashboardStatusFocus(), &entity::UserSchema(), &entity::RoleSchema(),
          &entity::UserRole(), &entity::CatalogSchema(), &entity::SiteSchema(), &entity::ThemeSchema(), &entity::TableSchema(),
          &entity::TableDashboard()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    store_ = NewStore(client_);
  }

  // Takes the document form of a row, relations as nested objects such as {"user":{"id":"u1"}},
  // and lets the kind's ToEntity turn it into columns. The record points to the kind's table
  // description and does not own it.
  void Save(const entity::Schema& kind, const std::string& json) {
    std::vector<db::Record> records{{kind.ToEntity(json::Parse(json).as_object()), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &records);
  }
  // A link row, its columns set as given.
  void Link(const entity::Schema& kind, std::initializer_list<std::pair<const char*, entity::Value>> columns) {
    // Starts from the kind's NewRow, so a column not named by the caller keeps what NewRow gave
    // it.
    entity::Row row = kind.NewRow();
    for (const auto& [column, value] : columns) row.Set(column, value);
    std::vector<db::Record> records{{std::move(row), &kind.Table()}};
    client_->Create(c_, project_, kind.TableName(), &records);
  }
  // Writes "isDelete" in either case, but leaves the "catalog" key out when none is given, so such
  // a dashboard has no catalog relation in its document rather than one with an empty id.
  void Dashboard(const std::string& id, const std::string& name, bool recycled = false,
                 const std::string& catalog = "") {
    json::object doc{{"id", id}, {"name", name}, {"isDelete", recycled}};
    if (!catalog.empty()) doc["catalog"] = json::object{{"id", catalog}};
    Save(entity::DashboardSchema(), json::Marshal(doc));
  }
  // Without a filter this counts the whole table. Callers compare with exact numbers, so a test
  // has to know every row it put there.
  int64_t Count(std::string_view table, json::object filter = {}) {
    db::QueryOption q;
    q.filter = std::move(filter);
    return client_->Count(c_, project_, table, std::move(q), nullptr);
  }
  std::shared_ptr<Store> store_;
};

// Two dashboards in catalog c1 carry all the cases: d1 is live and holds "A", d2 is in the recycle
// bin and holds "B". The id "n" belongs to no stored row and stands for a new dashboard; code 0
// means the name is accepted.
TEST_P(DashboardStoreTest, NamesWithinCatalogAndRecycleBin) {
  Dashboard("d1", "A", false, "c1");
  Dashboard("d2", "B", true, "c1");
  const struct {
    const char* id;
    const char* name;
    const char* catalog;
    int64_t code;
  } cases[] = {
      {"n", " ", "", 120010002},
      {"n", "A", "c1", 120010003},
      {"n", "A", "", 120010003},   // without a catalog every catalog counts
      {"n", "A", "c2", 0},         // another catalog
      {"d1", "A", "c1", 0},        // its own name
      {"n", "B", "c1", 0},         // a recycled dashboard's name is free
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(CodeOf([&] { store_->CheckName(c_, project_, tc.id, tc.name, tc.catalog, ""); }), tc.code)
        << tc.name << " in " << tc.catalog;
  }

  // No recycled dashboard is named "A" yet, and the live d1 is the one asked about, so there is no
  // new name to give: the answer is empty.
  EXPECT_EQ(store_->RecycledName(c_, project_, "d1", "A", "c1", ""), "");
  Dashboard("r0", "A", true, "c1");
  Dashboard("r1", "A_1", true, "c1");
  // "A" and "A_1" both lie in the bin now, so the first free suffix is 2.
  EXPECT_EQ(store_->RecycledName(c_, project_, "d1", "A", "c1", ""), "A_2");
  // Goes past 9 on purpose: compared as text, "A_10" sorts before "A_2" and "A_9" is the last. A
  // next number derived from that order would be 10, which r10 already holds; the right answer is
  // "A_11".
  for (int i = 2; i <= 10; ++i) Dashboard("r" + std::to_string(i), "A_" + std::to_string(i), true, "c1");
  EXPECT_EQ(store_->RecycledName(c_, project_, "d1", "A", "c1", ""), "A_11");
  // The clashing rows are all in c1, so the same name in c2 needs no change.
  EXPECT_EQ(store_->RecycledName(c_, project_, "d1", "A", "c2", ""), "");
}

// What other domains read by id (the share log, the login page): the owner without his
// secrets, the model and the record of a node dashboard; a missing row is the not-found
// error, a gone model or record an empty relation.
TEST_P(DashboardStoreTest, ReadsGetAttachesOwnerModelAndRecord) {
  // The record table is described by hand, as no schema function covers it. Its name equals the id
  // of the model row saved below; n1 reaches its record through that shared text, table "pump" and
  // row "p1".
  entity::LayoutBuilder layout("pump");
  for (const char* name : {"id", "name"}) {
    entity::Column column;
    column.name = name;
    column.value_kind = entity::ValueKind::kText;
    column.type = entity::LayoutBuilder::TypeOf(entity::ValueKind::kText);
    column.primary_key = std::string_view(name) == "id";
    // The key column gets a length because MySQL, one of the engines of the suite, accepts no
    // unbounded TEXT column as a primary key.
    if (column.primary_key) column.size = 64;
    layout.Add(std::move(column));
  }
  // Has to outlive the save below, since the record holds a pointer to it.
  const entity::TableDesc records = layout.Build();
  client_->UpdateTable(c_, project_, "pump", records);
  entity::Row p1;
  p1.Set("id", std::string("p1"));
  p1.Set("name", std::string("P1"));
  std::vector<db::Record> rows{{std::move(p1), &records}};
  client_->Save(c_, project_, "pump", &rows);
  Save(entity::TableSchema(), R"({"id":"pump","title":"泵"})");
  Save(entity::UserSchema(), R"({"id":"u1","name":"ann","password":"secret-hash"})");
  Save(entity::DashboardSchema(),
       R"({"id":"n1","name":"N","user":{"id":"u1"},"table":{"id":"pump"},"tableData":{"id":"p1"}})");
  // The model exists but the record does not: only the second step of the lookup finds nothing.
  Save(entity::DashboardSchema(), R"({"id":"n2","name":"N2","table":{"id":"pump"},"tableData":{"id":"gone"}})");
  // The reverse case: "p1" exists in "pump", but this dashboard names a model without a row, so
  // the record must not turn up from elsewhere.
  Save(entity::DashboardSchema(), R"({"id":"n3","name":"N3","table":{"id":"nomodel"},"tableData":{"id":"p1"}})");

  const std::shared_ptr<Reads> reads = NewReads(client_);
  EXPECT_EQ(CodeOf([&] { reads->Get(c_, project_, "none"); }), 100030002);
  const entity::Row node = reads->Get(c_, project_, "n1");
  // Related returns a pointer, null for an absent relation. ASSERT ends the test here, where
  // EXPECT would go on to dereference it.
  ASSERT_NE(node.Related("user"), nullptr);
  EXPECT_EQ(node.Related("user")->Text("name"), "ann");
  EXPECT_TRUE(node.Related("user")->IsNull("password"));
  ASSERT_NE(node.Related("table"), nullptr);
  EXPECT_EQ(node.Related("table")->Text("title"), "泵");
  // The record is found under the row's carried values as a JSON document, not through Related
  // like the owner and the model.
  const json::object& record = node.carried.at("tableData").as_object();
  EXPECT_EQ(json::TextAt(record, "name"), "P1");

  EXPECT_TRUE(reads->Get(c_, project_, "n2").carried.at("tableData").as_object().empty());
  const entity::Row no_model = reads->Get(c_, project_, "n3");
  EXPECT_TRUE(no_model.Related("table")->Text("id").empty());
  EXPECT_TRUE(no_model.carried.at("tableData").as_object().empty());
}

TEST_P(DashboardStoreTest, ReadsWithRelations) {
  Save(entity::UserSchema(), R"({"id":"u1","name":"ann","password":"secret-hash"})");
  Save(entity::CatalogSchema(), R"({"id":"c1","name":"plant"})");
  // The site names a theme that has no row, and d2 below an owner that has none; both gaps are
  // checked further down.
  Save(entity::SiteSchema(), R"({"id":"s1","name":"portal","theme":{"id":"gone"}})");
  Save(entity::DashboardSchema(),
       R"({"id":"d1","name":"A","user":{"id":"u1"},"catalog":{"id":"c1"},"site":{"id":"s1"}})");
  Save(entity::DashboardSchema(), R"({"id":"d2","name":"B","user":{"id":"nobody"}})");

  // The two single reads differ on a missing id: Find answers with a row without values, Get
  // throws.
  EXPECT_TRUE(store_->Find(c_, project_, "none").values.empty());
  EXPECT_EQ(CodeOf([&] { store_->Get(c_, project_, "none"); }), 100030002);

  const entity::Row one = store_->Find(c_, project_, "d1");
  ASSERT_NE(one.Related("user"), nullptr);
  EXPECT_EQ(one.Related("user")->Text("name"), "ann");
  EXPECT_TRUE(one.Related("user")->IsNull("password"));
  EXPECT_EQ(one.Related("catalog")->Text("name"), "plant");
  const entity::Row* theme = one.Related("site")->Related("theme");
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->Text("id"), "gone");
  // With no theme row to read, the theme still appears under the site and its id serves as its
  // name.
  EXPECT_EQ(theme->Text("name"), "gone");
  EXPECT_TRUE(store_->Find(c_, project_, "d2").Related("user")->Text("id").empty());  // owner gone

  db::QueryOption none;
  // The checks below go by position, so the order must be fixed; without a sort the engine may
  // return the rows in any order.
  none.sort = {{"id", 1}};
  Page ids = store_->List(c_, project_, none);
  ASSERT_EQ(ids.rows.size(), 2u);
  EXPECT_TRUE(ids.rows[0].IsNull("name"));  // only "id" without a projection
  EXPECT_EQ(ids.rows[0].Text("id"), "d1");

  db::QueryOption users;
  users.sort = {{"id", 1}};
  // One relation is asked for whole and one by a single field. "user" alone still yields the name,
  // because a relation's sub-projection includes its label.
  users.project = {{"user", 1}, {"catalog.name", 1}};
  Page page = store_->List(c_, project_, users);
  // d2 stays in the page although its owner does not exist. Its relation is then null, whereas
  // Find gave the same dashboard an empty owner row.
  ASSERT_EQ(page.rows.size(), 2u);
  ASSERT_NE(page.rows[0].Related("user"), nullptr);
  EXPECT_EQ(page.rows[0].Related("user")->Text("name"), "ann");
  EXPECT_EQ(page.rows[0].Related("catalog")->Text("name"), "plant");
  EXPECT_EQ(page.rows[1].Related("user"), nullptr);  // not found stays absent
}

// A page reads each related kind once, the sites' themes included, whatever its size; a
// theme that is gone still reads as one named by its id.
TEST_P(DashboardStoreTest, PageReadsEachKindOnce) {
  Save(entity::ThemeSchema(), R"({"id":"t1","name":"dark"})");
  // Each dashboard gets its own user, catalog and site, so a read per row would show in the
  // statement count.
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    Save(entity::UserSchema(), R"({"id":"u)" + n + R"(","name":"user)" + n + R"(","password":"h"})");
    Save(entity::CatalogSchema(), R"({"id":"c)" + n + R"(","name":"cat)" + n + R"("})");
    // Even sites share the theme "t1", odd ones name a missing theme of their own: site 3 gets
    // "gone3", site 4 gets "t1".
    Save(entity::SiteSchema(), R"({"id":"s)" + n + R"(","name":"site)" + n + R"(","theme":{"id":")" +
                                   (i % 2 ? "gone" + n : std::string("t1")) + R"("}})");
    Save(entity::DashboardSchema(), R"({"id":"d)" + n + R"(","name":"D)" + n + R"(","user":{"id":"u)" + n +
                                        R"("},"catalog":{"id":"c)" + n + R"("},"site":{"id":"s)" + n + R"("}})");
  }
  // Statements are counted by the lines they log, so the default logger is swapped for one that
  // writes to memory and is kept here to be put back.
  const logger::Logger before = logger::Default();
  auto writer = std::make_shared<logger::MemoryWriter>();
  logger::SetDefault(logger::NewLogger(writer, logger::Form::kText));
  // A client of its own, opened after the swap, on the same database the rows were saved to.
  auto counted = OpenClient(4);
  const std::shared_ptr<Store> store = NewStore(counted);
  const auto page = [&](int limit, size_t* statements) {
    // Counting from the current number of lines leaves out what opening the client and earlier
    // pages logged.
    const size_t start = writer->Lines().size();
    db::QueryOption q;
    q.sort = {{"id", 1}};
    q.limit = limit;
    q.project = {{"name", 1}, {"user.name", 1}, {"catalog.name", 1}, {"site.name", 1}, {"site.theme", 1}};
    Page out = store->List(c_, project_, q);
    *statements = writer->Lines().size() - start;
    return out;
  };
  size_t two = 0, six = 0;
  page(2, &two);  // warms the statement caches
  // Overwrites the count of the warming call. The smaller page holds d0 and d1, and d1's theme is
  // "gone1", so the extra statement for gone themes is part of both measurements.
  page(2, &two);
  const Page all = page(6, &six);
  // Put back before the checks: a failing ASSERT returns at once, and the default logger would
  // stay swapped for the tests that follow.
  logger::SetDefault(before);
  counted->Close();
  EXPECT_EQ(two, 6u) << "dashboards, users, catalogs, sites, themes, and one to tell a gone theme";
  EXPECT_EQ(six, 6u) << "nothing per dashboard or per site";
  ASSERT_EQ(all.rows.size(), 6u);
  for (size_t i = 0; i < all.rows.size(); ++i) {
    const entity::Row& row = all.rows[i];
    ASSERT_NE(row.Related("user"), nullptr);
    EXPECT_EQ(row.Related("user")->Text("name"), "user" + std::to_string(i));
    EXPECT_TRUE(row.Related("user")->IsNull("password"));
    EXPECT_EQ(row.Related("catalog")->Text("name"), "cat" + std::to_string(i));
    const entity::Row* theme = row.Related("site")->Related("theme");
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->Text("name"), i % 2 ? "gone" + std::to_string(i) : std::string("dark"));
  }
}

// The id is also a LIKE pattern, "_" for one character and "%" for any run. "d_1%x" and "dx1z"
// both match it ("x" for "_", "z" for "%"), so a delete that searched by pattern alone would reset
// the homes of r-prefix and r-like too.
TEST_P(DashboardStoreTest, DeleteResetsHomesLiterallyAndKeepsOthers) {
  const std::string id = "d_1%";
  Dashboard(id, "A");
  Save(entity::RoleSchema(), R"({"id":"r-home","name":"home","dashboard":{"did":"d_1%"}})");
  Save(entity::RoleSchema(), R"({"id":"r-prefix","name":"prefix","dashboard":{"did":"d_1%x"}})");
  Save(entity::RoleSchema(), R"({"id":"r-like","name":"like","dashboard":{"did":"dx1z"}})");
  Save(entity::UserSchema(), R"({"id":"u-home","name":"u","dashboard":{"did":"d_1%"}})");
  // One row in each link table refers to the dashboard, so the counts of 0 at the end show that
  // the delete reached both.
  Link(entity::TableDashboard(), {{"tableId", std::string("m1")}, {"dashboardId", id}});
  Link(entity::DashboardStatusFocus(), {{"dashboardId", id}, {"userId", std::string("u-home")}, {"focus", true}});

  store_->DeleteWrap(c_, project_, id);
  // Reads the raw "dashboard" column and parses it. The deduced return type is a value, so the
  // text is copied before the parsed document goes away.
  const auto home = [&](std::string_view table, const std::string& row_id) {
    entity::Row row;
    client_->FindByID(c_, project_, table, row_id, &row);
    return json::Parse(row.Text("dashboard")).at("did").as_string();
  };
  // A reset home keeps its object and its "did" key with an empty text; at() would throw if the
  // key were gone.
  EXPECT_EQ(home("role", "r-home"), "");
  EXPECT_EQ(home("role", "r-prefix"), "d_1%x");
  EXPECT_EQ(home("role", "r-like"), "dx1z");
  EXPECT_EQ(home("user", "u-home"), "");
  EXPECT_EQ(Count("dashboard"), 0);
  EXPECT_EQ(Count("table_dashboard"), 0);
  EXPECT_EQ(Count("dashboard_focus"), 0);
}

// r-all lists its markers as delete, view, edit, yet its grants are expected as view, edit,
// delete: their order does not follow the order of the markers.
TEST_P(DashboardStoreTest, CreateGrantsMarkerRolesInOrderAndRollsBackTogether) {
  Save(entity::RoleSchema(),
       R"({"id":"r-all","name":"all","permission":["dashboard_deafultdelete","dashboard_deafultview","dashboard_deafultedit"]})");
  Save(entity::RoleSchema(), R"({"id":"r-edit","name":"edit","permission":["dashboard_deafultedit"]})");
  Save(entity::RoleSchema(), R"({"id":"r-none","name":"none","permission":["model.view"]})");
  for (const char* role : {"r-all", "r-edit", "r-none"}) {
    // The user holds all three roles, so r-none stays unchanged for want of a marker and not for
    // want of a link.
    Link(entity::UserRole(), {{"userId", std::string("u1")}, {"roleId", std::string(role)}});
  }
  const auto row = [](const std::string& id) {
    return entity::DashboardSchema().ToEntity(json::object{{"id", id}, {"name", id}});
  };
  entity::Row focus = entity::DashboardStatusFocus().NewRow();
  focus.Set("dashboardId", std::string("d1"));
  focus.Set("userId", std::string("u1"));
  store_->CreateWrap(c_, project_, row("d1"), focus, NewGrants{"u1"});
  // Compares the list as JSON text, which checks the order of the permissions as well as their
  // presence.
  const auto permissions = [&](const std::string& role) {
    entity::Row r;
    client_->FindByID(c_, project_, "role", role, &r, &entity::RoleSchema().Table());
    return json::Marshal(entity::RoleSchema().FromEntity(r).at("permission"));
  };
  EXPECT_EQ(permissions("r-all"),
            R"(["dashboard_deafultdelete","dashboard_deafultview","dashboard_deafultedit","dashboard_d1.view","dashboard_d1.edit","dashboard_d1.delete"])");
  EXPECT_EQ(permissions("r-edit"), R"(["dashboard_deafultedit","dashboard_d1.edit"])");
  EXPECT_EQ(permissions("r-none"), R"(["model.view"])");
  EXPECT_EQ(Count("dashboard_focus"), 1);

  // A second insert of the id fails: neither the dashboard's grants nor a favourite stay.
  EXPECT_EQ(CodeOf([&] { store_->CreateWrap(c_, project_, row("d1"), focus, NewGrants{"u1"}); }), 120020016);
  // The role and the favourites read just as they did after the first call.
  EXPECT_EQ(permissions("r-edit"), R"(["dashboard_deafultedit","dashboard_d1.edit"])");
  EXPECT_EQ(Count("dashboard_focus"), 1);
}

// A copy read back after its insert is what a read of it gives, its page texts taken from
// the row inserted; the changes' columns are over the copied ones in both.
TEST_P(DashboardStoreTest, ACopyReadBackIsWhatAReadGives) {
  Save(entity::UserSchema(), R"({"id":"u1","name":"ann"})");
  Save(entity::CatalogSchema(), R"({"id":"c1","name":"plant"})");
  Save(entity::SiteSchema(), R"({"id":"s1","name":"portal","theme":{"id":"t1"}})");
  Save(entity::ThemeSchema(), R"({"id":"t1","name":"dark"})");
  const char* copies[] = {
      R"({"id":"k1","name":"A","user":{"id":"u1"},"catalog":{"id":"c1"},"site":{"id":"s1"},"isDelete":false,)"
      R"("data":"{\"cells\":{\"text_1\":{\"s\":\"中文 'x'\"}}}","draft":"{\"d\":1}","settings":{"a":1}})",
      R"({"id":"k2","name":"B","user":{"id":"nobody"},"remark":"r"})",
  };
  for (const char* text : copies) {
    const entity::Row copy = entity::DashboardSchema().ToEntity(json::Parse(text).as_object());
    // The second row holds the changes: "remark" is new for k1 and replaces "r" for k2.
    const entity::Row inserted = store_->CopyWrap(c_, project_, copy, entity::DashboardSchema().ToEntity({{"remark", "changed"}}),
                                                  entity::Row(), NewGrants{});
    EXPECT_EQ(inserted.Text("remark"), "changed") << text;
    const entity::Row back = store_->FindInserted(c_, project_, inserted);
    const entity::Row read = store_->Find(c_, project_, copy.Text("id"));
    // Compares whole documents, so whatever FromEntity writes is covered without naming the
    // columns. k2 brings in a missing owner and absent page texts.
    EXPECT_EQ(json::Marshal(entity::DashboardSchema().FromEntity(back)),
              json::Marshal(entity::DashboardSchema().FromEntity(read)))
        << text;
    // The page text must come back character for character, with its escaped quotes, apostrophes
    // and non-ASCII letters.
    EXPECT_EQ(back.Text("data"), copy.Text("data")) << text;
  }
  // This row has an id and a page text but was never inserted. FindInserted must not answer from
  // the row it is handed.
  entity::Row gone = entity::DashboardSchema().ToEntity({{"id", "k9"}, {"data", "{}"}});
  EXPECT_TRUE(store_->FindInserted(c_, project_, gone).values.empty());
}

// Both users hold the same role, so each create extends one shared permission list. If two creates
// read the same old list and each wrote its own back, one grant would be lost.
TEST_P(DashboardStoreTest, ConcurrentCreatorsOfOneRoleKeepBothGrants) {
  Save(entity::RoleSchema(), R"({"id":"r","name":"shared","permission":["dashboard_deafultview"]})");
  Link(entity::UserRole(), {{"userId", std::string("u1")}, {"roleId", std::string("r")}});
  Link(entity::UserRole(), {{"userId", std::string("u2")}, {"roleId", std::string("r")}});
  constexpr int kEach = 5;
  const auto create = [&](const std::string& user) {
    for (int i = 0; i < kEach; ++i) {
      // The user's name in the id keeps the two threads from inserting the same dashboard, so a
      // failure here cannot be a duplicate key.
      const std::string id = user + "-" + std::to_string(i);
      store_->CreateWrap(c_, project_, entity::DashboardSchema().ToEntity(json::object{{"id", id}, {"name", id}}),
                         entity::Row(), NewGrants{user});
    }
  };
  // Both threads share the fixture's store and context. An exception that leaves a thread's
  // function ends the whole process, not just this test.
  std::thread a(create, "u1"), b(create, "u2");
  a.join();
  b.join();
  entity::Row r;
  client_->FindByID(c_, project_, "role", "r", &r, &entity::RoleSchema().Table());
  // The marker that was there plus one view grant per dashboard: 1 + 2 * 5 = 11.
  EXPECT_EQ(entity::RoleSchema().FromEntity(r).at("permission").as_array().size(), 1u + 2 * kEach);
}

// The create meets a database without its tables and has to bring them back and still insert the
// row, which the read then finds.
TEST_P(DashboardStoreTest, CreateRepairsAMissingSchema) {
  client_->DropTable(project_, "dashboard");
  client_->DropTable(project_, "dashboard_focus");
  store_->CreateWrap(c_, project_, entity::DashboardSchema().ToEntity(json::object{{"id", "d1"}, {"name", "A"}}),
                     entity::Row(), NewGrants{});
  EXPECT_EQ(store_->Find(c_, project_, "d1").Text("name"), "A");
}

// Runs every TEST_P of the fixture once per engine listed, with EngineName supplying the suffix of
// the test names. An expectation here has to hold on each of them.
INSTANTIATE_TEST_SUITE_P(Engines, DashboardStoreTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace dashboard::store
