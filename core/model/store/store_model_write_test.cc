// A model write with its migrations: where DDL is transactional a failure after the DDL
// leaves neither the model row nor a table change; where it commits by itself a record
// table left without its model row is replaced by the next create.
#include <gtest/gtest.h>

#include <string>

#include "core/model/store/store_relations.h"
#include "core/model/store/store_writes.h"
#include "core/model/write/dashboard_links.h"
#include "core/model/store/store_removal.h"
#include "core/model/store/store_test_support.h"
#include "lib/db/client.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;

class ModelWriteCommitTest : public testing::StoreTest {
 protected:
  bool TableExists(const std::string& table) { return !ColumnKinds(table).empty(); }

  bool RowExists(const std::string& id) { return store_->Get(c_, project_, id).Text("id") == id; }

  // Runs the create flow's store steps for the definition.
  void Create(const json::object& def) {
    const std::string id(def.at("id").get_string());
    store_->writes().DropLeftoverRecordTable(project_, id);
    store::TableSchema::Migrations pending;
    store_->layouts().ChangeTableStruct(project_, id, def, &pending, 120200012);
    store_->layouts().ChangeTableRecordStruct(project_, "table_record", def, &pending, 120200013);
    store_->layouts().ChangeTableStructStruct(project_, def, &pending, 120200014);
    json::object data = def;
    layout::DynamicRow row = store_->layouts().GetTableStruct(project_, data, def);
    store_->writes().CreateWrap(c_, project_, &row, def, store::Relations::GetTableRelations(def), pending,
                                logic::DashboardLinks(c_, project_, def));
  }
};

// A dashboard link without an id fails inside the write's transaction, after its DDL.
constexpr const char* kFailingLinks = R"([{"id":""}])";

TEST_P(ModelWriteCommitTest, CreateFailingAfterItsDdlLeavesNothingHalfMade) {
  const json::object good = Doc(R"({"id":"m1","title":"first","schema":{"properties":{"a":{"type":"string"}}}})");
  Create(good);  // the project's tables exist, so the failing write below is the first attempt
  json::object def = Doc(R"({"id":"m2","title":"second","function":["device"],
                             "schema":{"properties":{"b":{"type":"number"}}}})");
  def["dashboard"] = json::Parse(kFailingLinks);
  EXPECT_EQ(CodeOf([&] { Create(def); }), 120020016);
  EXPECT_FALSE(RowExists("m2"));
  if (store_->TransactionalDDL()) {
    EXPECT_FALSE(TableExists("m2"));
    EXPECT_FALSE(ColumnKinds("table").count("device")) << "the model collection kept the failed create's column";
  } else {
    EXPECT_TRUE(TableExists("m2"));  // DDL committed by itself: the next create replaces it
  }
  def.erase("dashboard");
  def["schema"] = Doc(R"({"properties":{"c":{"type":"number"}}})");
  Create(def);
  EXPECT_TRUE(RowExists("m2"));
  const auto columns = ColumnKinds("m2");
  EXPECT_TRUE(columns.count("c"));
  EXPECT_FALSE(columns.count("b")) << "the new model kept a column of the failed create";
}

TEST_P(ModelWriteCommitTest, ChangeFailingAfterItsDdlLeavesTheTablesAsTheyWere) {
  Create(Doc(R"({"id":"m1","title":"first","schema":{"properties":{"a":{"type":"string"}}}})"));
  json::object def = Doc(R"({"id":"m1","title":"first","schema":{"properties":{"a":{"type":"string"},
                                                                             "b":{"type":"number"}}}})");
  def["dashboard"] = json::Parse(kFailingLinks);
  store::TableSchema::Migrations pending;
  store_->layouts().ChangeTableStruct(project_, "m1", def, &pending, 120200012);
  json::object data = def;
  layout::DynamicRow row = store_->layouts().GetTableStruct(project_, data, def);
  EXPECT_EQ(CodeOf([&] { store_->writes().UpdateWrap(c_, project_, "m1", &row, def, json::object(), {}, pending,
                                                       logic::DashboardLinks(c_, project_, def)); }),
            120020016);
  EXPECT_EQ(ColumnKinds("m1").count("b"), store_->TransactionalDDL() ? 0u : 1u);
  EXPECT_EQ(store_->Get(c_, project_, "m1").Text("title"), "first");
}

TEST_P(ModelWriteCommitTest, DeleteDropsTheRecordTableWithTheRow) {
  Create(Doc(R"({"id":"m1","title":"first","schema":{"properties":{"a":{"type":"string"}}}})"));
  store_->removal().DeleteModelLinks(c_, project_, "m1", {.row = true, .table = true});
  EXPECT_FALSE(RowExists("m1"));
  EXPECT_FALSE(TableExists("m1"));
}

// The model row's delete refused by the database (a trigger), after the record table's
// drop where DDL is transactional and before it elsewhere.
TEST_P(ModelWriteCommitTest, DeleteFailingAfterItsDdlKeepsRowAndTable) {
  Create(Doc(R"({"id":"m1","title":"first","schema":{"properties":{"a":{"type":"string"}}}})"));
  const std::string p = "\"" + project_ + "\"";
  switch (dialect()) {
    case db::Dialect::kSQLite:
      Raw().Exec(db::Sql{R"(CREATE TRIGGER refuse_model_delete BEFORE DELETE ON "table"
                            BEGIN SELECT RAISE(ABORT, 'refused'); END)", {}});
      break;
    case db::Dialect::kPostgres:
      Raw().Exec(db::Sql{"CREATE FUNCTION " + p + R"(.refuse() RETURNS trigger LANGUAGE plpgsql
                          AS $$BEGIN RAISE EXCEPTION 'refused'; END$$)", {}});
      Raw().Exec(db::Sql{"CREATE TRIGGER refuse_model_delete BEFORE DELETE ON " + p + R"(."table"
                          FOR EACH ROW EXECUTE FUNCTION )" + p + ".refuse()", {}});
      break;
    case db::Dialect::kMySQL:
      Raw().Exec(db::Sql{"CREATE TRIGGER `" + project_ + "`.refuse_model_delete BEFORE DELETE ON `" + project_ +
                             "`.`table` FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'",
                         {}});
      break;
  }
  EXPECT_EQ(CodeOf([&] { store_->removal().DeleteModelLinks(c_, project_, "m1", {.row = true, .table = true}); }), 120020016);
  EXPECT_TRUE(RowExists("m1"));
  EXPECT_TRUE(TableExists("m1"));
}

TEST_P(ModelWriteCommitTest, LeftoverRecordTableIsReplacedWhereDdlCommitsByItself) {
  Create(Doc(R"({"id":"m1","title":"first","schema":{"properties":{"a":{"type":"string"}}}})"));
  // What a crash between the DDL and the row write leaves where DDL commits by itself.
  store_->layouts().ChangeTableStruct(project_, "m3", Doc(R"({"id":"m3","schema":{"properties":{"stale":{"type":"string"}}}})"));
  Create(Doc(R"({"id":"m3","title":"third","schema":{"properties":{"fresh":{"type":"string"}}}})"));
  const auto columns = ColumnKinds("m3");
  EXPECT_TRUE(columns.count("fresh"));
  // Where DDL is transactional no leftover can arise, and a table that exists is kept.
  EXPECT_EQ(columns.count("stale"), store_->TransactionalDDL() ? 1u : 0u);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelWriteCommitTest);

}  // namespace
}  // namespace model
