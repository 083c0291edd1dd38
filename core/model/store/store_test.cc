// The model store on each engine: checks, lists and reads of model rows, and the writes
// with their one repair.
#include "core/model/store/store.h"
#include "core/model/store/store_writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/model/store/store_test_support.h"
#include "core/model/write/dashboard_links.h"
#include "lib/entity/kinds.h"
#include "lib/util/time_text.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;

// The fixture sets up related rows and looks at link tables directly through the client, so the
// tests compare what the store did with what the tables really hold. Models themselves are saved
// with the inherited SaveModel.
class ModelStoreTest : public testing::StoreTest {
 protected:
  // Saves one row of a fixed kind, text values only; columns not named keep what NewRow gives
  // them.
  void Put(const entity::Schema& kind, std::initializer_list<std::pair<const char*, const char*>> values) {
    entity::Row row = kind.NewRow();
    for (const auto& [k, v] : values) row.Set(k, std::string(v));
    std::vector<db::Record> records{{row, &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &records);
  }

  // `extra` is raw JSON placed after the schema, so it starts with a comma. The one relation field
  // p names "parent", which gives a model saved this way a single row in `table_relations`,
  // whether or not a model "parent" exists.
  json::object Model(const std::string& id, const std::string& extra = "") {
    return Doc(R"({"id":")" + id + R"(","title":"T-)" + id + R"(","schema":{"properties":{"p":{"type":"object","relate":{"id":"parent"}}}})" +
               extra + "}");
  }

  // Returns one column of the model's link rows, sorted because the read asks for no order.
  // Duplicates stay, so the tests also notice a link written twice.
  std::vector<std::string> Links(std::string_view table, std::string_view id, const char* column) {
    db::Holder h;
    // Any name other than "table_dashboard" is read with the kind of the relations table, so the
    // helper fits these two tables only.
    h.type = table == "table_dashboard" ? &entity::TableDashboard().Table() : &entity::TableRelations().Table();
    db::QueryOption q;
    q.filter = json::object{{"tableId", id}};
    client_->FindFilter(c_, project_, table, q, &h);
    std::vector<std::string> out;
    for (const auto& r : h.rows) out.push_back(r.Text(column));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(ModelStoreTest, CheckIDRefusesUnusableIds) {
  SaveModel(Model("Abc"));
  const bool pg = dialect() == db::Dialect::kPostgres;
  const bool case_blind = dialect() != db::Dialect::kPostgres;  // SQLite's names, MariaDB's collation
  struct Case {
    std::string id, old_id;
    int64_t code;
  };
  // Three refusals are told apart: 120200027 for a blank id, 120200024 for a forbidden character
  // or too great a length, 120200028 for a name already taken or reserved. Length has two limits:
  // 24 characters on every engine, and on PostgreSQL 63 bytes for a table name. Eighteen Chinese
  // characters take 54 bytes and leave 9 for the archive suffix, which just fits. Passing the old
  // id lets a model keep its own name (Abc), but does not free a reserved one (TABLE).
  const Case cases[] = {
      {"   ", "", 120200027},
      {"a b", "", 120200024},
      {"a.b", "", 120200024},
      {"模型!$():-@_aZ9", "", 0},
      {std::string(24, 'a'), "", 0},
      {std::string(25, 'a'), "", 120200024},
      {"模型模型模型模型模型模型模型模型模型模型模型模型", "", pg ? 120200024 : 0},  // 24 characters, 72 bytes
      {"模型模型模型模型模型模型模型模型模型", "", 0},                   // 18 characters: 63 bytes with the suffix
      {"Abc", "", 120200028},
      {"Abc", "Abc", 0},
      {"abc", "", case_blind ? 120200028 : 0},
      {"user", "", 120200028},
      {"TABLE", "TABLE", 120200028},
      {"Table_Relations", "", 120200028},
      {"table_record_archive", "", 120200028},
      {"Abc_@archive", "", 120200028},
      {"cron", "", 120200028},
      {"log_archive", "", 120200028},
      {"Style", "", 120200028},
      {"resource_type", "", 120200028},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(CodeOf([&] { store_->writes().CheckID(c_, project_, tc.id, tc.old_id); }), tc.code) << tc.id;
  }
  // Every table of a stored kind and its archive copy, however long the name.
  for (std::string_view table : entity::FixedTableNames()) {
    for (const std::string& id : {std::string(table), entity::ArchiveTableName(table)}) {
      // Only a refusal is required, not its code, because a long table name may fail on its length
      // before it is seen as reserved.
      EXPECT_NE(CodeOf([&] { store_->writes().CheckID(c_, project_, id, ""); }), 0) << id;
    }
  }
  // SQLite keeps every project in one file: there a project is never missing.
  if (dialect() != db::Dialect::kSQLite) {
    // "Abc" is taken in the first project; in one that has no database there is nothing to clash
    // with, and the check passes instead of failing on the missing database.
    EXPECT_EQ(CodeOf([&] { store_->writes().CheckID(c_, project_ + "_b", "Abc", ""); }), 0) << "no project database yet";
  }
}

// A model's Redis keys ("{project}:{model}", "{project}:{model}:{record}:data") must not
// take another key's shape: a cache's, one with a suffix the caches add, or another model's
// with more after ":".
TEST_P(ModelStoreTest, CheckIDRefusesIdsWhoseKeysMeetOthers) {
  SaveModel(Model("k_1"));
  SaveModel(Model("pump:x"));
  SaveModel(Model("aXb:q"));
  struct Case {
    std::string id;
    int64_t code;
  };
  // The clash is tested in both directions: "k_1:c" extends a stored id, and "pump" is extended by
  // one. Ids that merely share a prefix pass: "pump:y" stands beside "pump:x", "pumpx" has no
  // colon, and "m:datas" is not the suffix "data". For "a_b", the underscore in an SQL LIKE
  // pattern stands for any one character, so a row found by the pattern still has to be compared
  // exactly before it counts as a clash.
  const Case cases[] = {
      {"loginInfo", 120200028}, {"loginValidFrom", 120200028}, {"d1:dept", 120200028}, {"r1:role", 120200028},
      {"m:dataOnline", 120200028}, {"m:lock", 120200028}, {"m:data", 120200028}, {"v:uid", 120200028},
      {"k_1:c", 120200028},   // "k_1" + ":" + more
      {"pump", 120200028},    // the reverse: "pump:x" is "pump" + ":" + more
      {"pump:x:y", 120200028},
      {"a_b", 0},             // "aXb:q" is matched by the store's pattern only
      {"pump:y", 0}, {"pumpx", 0}, {"dept2", 0}, {"m:datas", 0},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(CodeOf([&] { store_->writes().CheckID(c_, project_, tc.id, ""); }), tc.code) << tc.id;
  }
  // A stored model keeps its id: only a key suffix or a cache's name is refused again.
  EXPECT_EQ(CodeOf([&] { store_->writes().CheckID(c_, project_, "pump:x", "pump:x"); }), 0);
}

TEST_P(ModelStoreTest, CheckTitleWithinTheCatalog) {
  // `title` occurs twice in this JSON, from the helper and from the extra text; the later "Same"
  // is the one that counts, as the cases below rely on.
  SaveModel(Model("m1", R"(,"title":"Same","catalog":"c1")"));
  struct Case {
    std::string id, title, catalog;
    int64_t code;
  };
  // A blank title and a taken one have their own codes. With an empty catalog the title is
  // compared with models of other catalogs too, so "Same" is refused although m1 lies in c1; with
  // c2 it is free. The model's own row does not count against it, which lets m1 be saved again
  // unchanged.
  const Case cases[] = {
      {"m2", " ", "", 120010002}, {"m2", "Same", "", 120010003}, {"m2", "Same", "c1", 120010003},
      {"m2", "Same", "c2", 0},    {"m1", "Same", "c1", 0},       {"m2", "Other", "", 0},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(CodeOf([&] { store_->writes().CheckTitle(c_, project_, tc.id, tc.title, tc.catalog); }), tc.code)
        << tc.id << tc.title << tc.catalog;
  }
  // As with the id check, a project without a database has no titles to clash with.
  if (dialect() != db::Dialect::kSQLite) {
    EXPECT_EQ(CodeOf([&] { store_->writes().CheckTitle(c_, project_ + "_b", "m2", "Same", ""); }), 0);
  }
}

TEST_P(ModelStoreTest, FilterIDsOwnThenPermitted) {
  SaveModel(Model("m1", R"(,"creator":"u1")"));
  SaveModel(Model("m2", R"(,"creator":"u2")"));
  SaveModel(Model("m3", R"(,"creator":"u2")"));
  // m1 is both the user's own and permitted, yet it comes once and first, although the permission
  // lists m3 before it. "gone" names no stored model and is left out.
  EXPECT_EQ(store_->GetFilterIDs(c_, project_, "u1", Doc(R"({"tableFilterPermission":["m3","m1","gone"]})")),
            (std::vector<std::string>{"m1", "m3"}));
  // A permission value that is not a list grants nothing and raises no error; the user's own
  // models remain.
  EXPECT_EQ(store_->GetFilterIDs(c_, project_, "u1", Doc(R"({"tableFilterPermission":"m3"})")),
            (std::vector<std::string>{"m1"}));
}

TEST_P(ModelStoreTest, QueryAndGetJoinTheirRelatedRows) {
  Put(entity::UserSchema(), {{"id", "u1"}, {"name", "Ann"}, {"phone", "123"}});
  Put(entity::DashboardSchema(), {{"id", "d1"}, {"name", "D1"}});
  SaveModel(Model("m1", R"(,"creator":"u1","dashboard":[{"id":"d1"}])"));
  SaveModel(Model("m2", R"(,"creator":"nobody")"));

  // With no projection the query falls back to id and title, which keeps the large schema column
  // out of plain lists.
  db::QueryOption plain;
  std::vector<entity::Row> rows;
  store_->Query(c_, project_, plain, &rows);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_FALSE(r.Text("title").empty());
    EXPECT_TRUE(r.IsNull("schema")) << "only id and title are read";
  }

  db::QueryOption joined;
  // Asking for "creator.name" requests the join with users. The query changes the caller's option:
  // the nested key is replaced by the plain "creator", so the same option object must not be
  // expected to come back unchanged.
  joined.project = Doc(R"({"creator.name":1})");
  joined.sort = Doc(R"({"id":1})");
  store_->Query(c_, project_, joined, &rows);
  EXPECT_TRUE(joined.project.contains("creator") && !joined.project.contains("creator.name"));
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(rows[0].Related("creator"));
  EXPECT_EQ(rows[0].Related("creator")->Text("name"), "Ann");
  EXPECT_TRUE(rows[0].Related("creator")->IsNull("phone")) << "the creator projection is id and name";
  // "nobody" matches no user row, so the model is still listed but has no related creator.
  EXPECT_FALSE(rows[1].Related("creator"));

  // Get takes no projection, and here brings both the creator and the linked dashboards, whose
  // names come from the dashboard rows and not from the saved definition.
  entity::Row got = store_->Get(c_, project_, "m1");
  EXPECT_EQ(got.Text("id"), "m1");
  ASSERT_TRUE(got.Related("creator"));
  ASSERT_EQ(got.related["dashboard"].size(), 1u);
  EXPECT_EQ(got.related["dashboard"][0].Text("name"), "D1");
  // An unknown id gives an empty row, not an exception; callers have to test the id.
  EXPECT_EQ(store_->Get(c_, project_, "unknown").Text("id"), "");

  if (dialect() != db::Dialect::kSQLite) {
    db::QueryOption none;
    std::vector<entity::Row> empty_rows;
    // Without a project database the list read answers 0 and no rows, while the single read throws
    // 100030002.
    EXPECT_EQ(store_->Query(c_, project_ + "_b", none, &empty_rows), 0);
    EXPECT_TRUE(empty_rows.empty());
    EXPECT_EQ(CodeOf([&] { store_->Get(c_, project_ + "_b", "m1"); }), 100030002);
  }
}

TEST_P(ModelStoreTest, WritesReplaceOrKeepTheirLinks) {
  SaveModel(Model("m1", R"(,"dashboard":[{"id":"d1"},{"id":"d2"}])"));
  EXPECT_EQ(Links("table_dashboard", "m1", "dashboardId"), (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(Links("table_relations", "m1", "parentTableId"), (std::vector<std::string>{"parent"}));

  // Without `dashboard` and `schema` the links stay; an empty list drops the dashboards.
  json::object def = Doc(R"({"id":"m1","title":"New"})");
  json::object data = def;
  auto row = store_->layouts().GetTableStruct(project_, data, def);
  // The relation rows passed here are empty, as they are in the next call, yet the links survive.
  // What decides is whether the definition has the `dashboard` and `schema` keys, not whether the
  // lists are empty.
  store_->writes().UpdateWrap(c_, project_, "m1", &row, def, {}, {}, {}, logic::DashboardLinks(c_, project_, def));
  EXPECT_EQ(Links("table_dashboard", "m1", "dashboardId").size(), 2u);
  EXPECT_EQ(Links("table_relations", "m1", "parentTableId").size(), 1u);
  // Now both keys are present but hold nothing, so both kinds of link are replaced by none.
  def = Doc(R"({"id":"m1","title":"New","dashboard":[],"schema":{}})");
  store_->writes().UpdateWrap(c_, project_, "m1", &row, def, Doc(R"({"icon":null})"), {}, {},
                              logic::DashboardLinks(c_, project_, def));
  EXPECT_TRUE(Links("table_dashboard", "m1", "dashboardId").empty());
  EXPECT_TRUE(Links("table_relations", "m1", "parentTableId").empty());
  EXPECT_EQ(store_->Get(c_, project_, "m1").Text("title"), "New");

  // Replace writes every column, empty ones too.
  def = Doc(R"({"id":"m1","title":"Again"})");
  data = def;
  row = store_->layouts().GetTableStruct(project_, data, def);
  store_->writes().ReplaceWrap(c_, project_, "m1", &row, def, {}, {}, logic::DashboardLinks(c_, project_, def));
  EXPECT_EQ(store_->Get(c_, project_, "m1").Text("title"), "Again");

  json::object m9 = Doc(R"({"id":"m9","dashboard":[{"name":"no id"}]})");
  json::object m9_data = m9;
  auto m9_row = store_->layouts().GetTableStruct(project_, m9_data, m9);
  // Caught by hand instead of with CodeOf because the message is checked as well as the code: the
  // cause's text must survive the wrapping in the write error.
  try {
    store_->writes().CreateWrap(c_, project_, &m9_row, m9, {}, {}, logic::DashboardLinks(c_, project_, m9));
    ADD_FAILURE() << "a dashboard without id is refused";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), 120020016);
    EXPECT_EQ(e.Text(), "画面id为空");
  }
  EXPECT_EQ(store_->Get(c_, project_, "m9").Text("id"), "") << "the transaction rolled back";
  // A missing row is refused with a code of its own, not with the general write failure.
  EXPECT_EQ(CodeOf([&] { store_->writes().CreateWrap(c_, project_, nullptr, def, {}); }), 120050015);
  // The next two creates change one value each, so the two refusals stay apart: a taken id
  // surfaces as the write error 120020016, a taken title as 120010003.
  json::object again = def;
  again["title"] = "Another title";  // the id alone is taken
  json::object again_data = again;
  auto again_row = store_->layouts().GetTableStruct(project_, again_data, again);
  EXPECT_EQ(CodeOf([&] { store_->writes().CreateWrap(c_, project_, &again_row, again, {}); }), 120020016) << "the id is taken";
  json::object twin = def;
  twin["id"] = "m7";  // the title alone is taken in its catalog
  json::object twin_data = twin;
  auto twin_row = store_->layouts().GetTableStruct(project_, twin_data, twin);
  EXPECT_EQ(CodeOf([&] { store_->writes().CreateWrap(c_, project_, &twin_row, twin, {}); }), 120010003);
}

TEST_P(ModelStoreTest, WritesRepairOnceAndTryOnceMore) {
  SaveModel(Model("m1"));
  // A link-table column dropped between two writes is added back before the second attempt.
  if (dialect() == db::Dialect::kSQLite) Raw().Exec({"DROP INDEX \"ix_table_relations\"", {}});
  if (dialect() == db::Dialect::kMySQL) {
    Raw().Exec({"ALTER TABLE `" + project_ + "`.`table_relations` DROP INDEX `ix_table_relations`", {}});
  }
  client_->DropColumn(project_, "table_relations", "relateKey");
  json::object def = Model("m1");
  json::object data = def;
  auto row = store_->layouts().GetTableStruct(project_, data, def);
  // The definition holds a schema, so its link rows are written again and need the dropped
  // `relateKey`. The caller must see no error from the first attempt.
  ASSERT_NO_THROW(store_->writes().UpdateWrap(c_, project_, "m1", &row, def, {}, store::Relations::GetTableRelations(def)));
  // Exactly one row is left: the repeated attempt neither loses the link nor writes it twice.
  EXPECT_EQ(Links("table_relations", "m1", "parentTableId"), (std::vector<std::string>{"parent"}));

  // A project without a database: the database and the link tables are made, and the
  // second attempt still fails, since `table` is the model logic's to migrate.
  if (dialect() == db::Dialect::kSQLite) return;
  const std::string fresh = project_ + "_b";
  EXPECT_EQ(CodeOf([&] { store_->writes().CreateWrap(c_, fresh, &row, def, {}); }), 120020016);
  // The repair outlives the failed write: the database and link tables stay even though the create
  // itself was refused.
  EXPECT_TRUE(ProjectExists(fresh));
  db::QueryOption q;
  EXPECT_EQ(client_->FindCount(c_, fresh, "table_relations", q), 0) << "the link table exists";
  EXPECT_EQ(client_->FindCount(c_, fresh, "table_record", q), 0);
}

TEST_P(ModelStoreTest, DynamicReadsAnswerEveryFeatureColumn) {
  Put(entity::UserSchema(), {{"id", "u1"}, {"name", "Ann"}});
  Put(entity::DashboardSchema(), {{"id", "d1"}, {"name", "D1"}});
  Put(entity::DashboardSchema(), {{"id", "d2"}, {"name", "D2"}});
  SaveModel(Model("m1", R"(,"creator":"u1","function":["device"],"device":{"driver":"x"},"dashboard":[{"id":"d1"}])"));
  SaveModel(Model("m2", R"(,"creator":"nobody","function":["device","warning"],"dashboard":[{"id":"d2"}])"));
  SaveModel(Model("m3"));

  // The definition passed in names the features whose columns are to be read, so it has to match
  // the model: m1 has "device" only.
  json::object one = store_->GetDynamic(c_, project_, "m1", Doc(R"({"id":"m1","function":["device"]})"));
  EXPECT_EQ(one.at("device"), json::value(R"({"driver":"x"})")) << "feature columns are JSON text";
  EXPECT_EQ(one.at("function"), json::value(R"(["device"])"));
  // Unlike the feature columns, the schema comes back already parsed.
  EXPECT_TRUE(one.at("schema").is_object());
  // The time is set while saving, so only its format can be checked, not a value.
  EXPECT_NO_THROW(util::timex::ParseRFC3339(one.at("createTime").as_string()));
  EXPECT_EQ(one.at("creator").at("name"), json::value("Ann"));
  ASSERT_EQ(one.at("dashboard").as_array().size(), 1u);
  EXPECT_EQ(one.at("dashboard").at(0).at("id"), json::value("d1"));
  // As with Get, an unknown id gives a document with an empty id and no exception.
  EXPECT_EQ(store_->GetDynamic(c_, project_, "gone", Doc(R"({"id":"gone"})")).at("id"), json::value(""));

  // Lists cover models with different features, so this definition names the features of all three
  // together; m1 lacks "warning" and m3 has neither.
  const json::object union_def = Doc(R"({"id":"","function":["device","warning"]})");
  db::QueryOption bare;
  bare.sort = Doc(R"({"id":1})");
  std::vector<json::object> docs;
  // The result is the total count, not the number of documents: it is 0 here because `with_count`
  // is not set, although three documents are returned.
  EXPECT_EQ(store_->QueryDynamic(c_, project_, bare, union_def, &docs), 0);
  ASSERT_EQ(docs.size(), 3u);
  // A column that was not read is still present in the document, holding its empty value.
  EXPECT_EQ(docs[0].at("title"), json::value("")) << "only the ids are read";

  db::QueryOption joined;
  // `dashboard` and `creator` are joins and `title` is a plain column, so one read covers both
  // kinds of key.
  joined.project = Doc(R"({"dashboard":1,"creator":1,"title":1})");
  joined.sort = Doc(R"({"id":1})");
  joined.with_count = true;
  EXPECT_EQ(store_->QueryDynamic(c_, project_, joined, union_def, &docs), 3);
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].at("creator").at("name"), json::value("Ann"));
  // This differs from Query, where an unmatched creator has no related row: here the document
  // keeps the stored id as text, so readers of `creator` must handle both an object and a string.
  EXPECT_EQ(docs[1].at("creator"), json::value("nobody")) << "an id naming no user stays";
  // `dashboardIds` is added beside `dashboard` without being asked for, and each model receives
  // its own links only: d1 for the first, d2 for the second.
  EXPECT_EQ(json::Marshal(docs[0].at("dashboardIds")), R"(["d1"])");
  EXPECT_EQ(json::Marshal(docs[1].at("dashboardIds")), R"(["d2"])");
  EXPECT_EQ(docs[1].at("dashboard").at(0).at("name"), json::value("D2"));
  // A model without links gets empty lists under both keys, so callers can loop over them without
  // a check for null.
  EXPECT_TRUE(docs[2].at("dashboard").as_array().empty());
  EXPECT_TRUE(docs[2].at("dashboardIds").as_array().empty());
}

// The whole suite runs on each engine; the tests ask dialect() where the engines differ, as with
// name length, letter case and missing project databases.
DB_INSTANTIATE_ON_EVERY_ENGINE(ModelStoreTest);

}  // namespace
}  // namespace model
