// The record transactions on each engine: what one write leaves in the record table and
// the two link tables, and the one repair of a missing store.
#include "core/record/write/store.h"

#include <gtest/gtest.h>

#include "core/record/write/store/store_test_support.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/layout.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"

namespace record::write {
namespace {

using testing::CodeOf;
using testing::Doc;

class RecordWriteStoreTest : public testing::RecordStoreTest {
 protected:
  const json::object model_ = Doc(R"({"id":"pump","title":"Pump","function":["device"],"schema":{"properties":{
      "name":{"type":"string"},"level":{"type":"number"},"on":{"type":"boolean"},
      "site":{"type":"object","relate":{"id":"site"}}}}})");

  store::TypedRow Row(const json::object& doc) {
    auto layout = store_->RecordLayout(project_, model_);
    return {layout, entity::RowFromJson(*layout, doc)};
  }
  store::WriteInput In(const std::string& id, const json::object* doc) {
    return {project_, "pump", id, "u1", doc};
  }
  std::vector<json::object> Parents(const std::string& id) {
    return Rows("table_record_schema", {{"tableDataId", id}}, "tableDataParentId");
  }
};

TEST_P(RecordWriteStoreTest, CreateWritesRecordLinksAndFocusInOneTransaction) {
  SaveModel(model_);
  const json::object doc = Doc(R"({"id":"p1","name":"P1","level":3})");
  // The link tables do not exist yet: the first attempt fails, they are made, the second runs.
  store_->CreateWrap(c_, Row(doc), In("p1", &doc),
                     {store::ParentLink("pump", "p1", "site", "s1"), store::ParentLink("pump", "p1", "site", "s2")},
                     true);
  auto rec = Rows("pump");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].at("name"), json::value("P1"));
  EXPECT_EQ(Parents("p1").size(), 2u);
  auto focus = Rows("table_data_focus");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].at("userId"), json::value("u1"));
  EXPECT_EQ(focus[0].at("focus"), json::value(false)) << "no boolean focus in the document";

  // The same id again: a duplicate key is no missing store and is answered after one try;
  // the transaction leaves neither a second link nor a second focus row.
  const json::object again = Doc(R"({"id":"p1","name":"P1b"})");
  EXPECT_EQ(CodeOf([&] {
              store_->CreateWrap(c_, Row(again), In("p1", &again),
                                 {store::ParentLink("pump", "p1", "site", "s3")}, true);
            }),
            120020016);
  EXPECT_EQ(Parents("p1").size(), 2u);
  EXPECT_EQ(Rows("table_data_focus").size(), 1u);
  EXPECT_EQ(CodeOf([&] { store_->CreateWrap(c_, {store_->RecordLayout(project_, model_), {}}, In("p2", &doc), {}, false); }),
            120050015);
}

TEST_P(RecordWriteStoreTest, UpdateKeepsOrReplacesLinksAndWritesSkippedValues) {
  SaveModel(model_);
  const json::object doc = Doc(R"({"id":"p1","name":"P1","level":3,"on":true})");
  store_->CreateWrap(c_, Row(doc), In("p1", &doc), {store::ParentLink("pump", "p1", "site", "s1")}, true);

  // Without a change of the parent fields the links stay, whatever the list holds.
  const json::object rename = Doc(R"({"name":"P1x","focus":true})");
  store_->UpdateWrap(c_, Row(rename), In("p1", &rename), {store::ParentLink("pump", "p1", "site", "s9")}, model_,
                     {}, true, false);
  ASSERT_EQ(Parents("p1").size(), 1u);
  EXPECT_EQ(Parents("p1")[0].at("tableDataParentId"), json::value("s1"));
  EXPECT_EQ(Rows("table_data_focus")[0].at("focus"), json::value(true)) << "a boolean focus changes the row";

  // Zero, false and null reach the row through the skipped values; an empty list with a
  // change removes every link.
  const json::object zeros = Doc(R"({"level":0,"on":false,"name":null})");
  store_->UpdateWrap(c_, Row(Doc(R"({"name":"P1x"})")), In("p1", &zeros), {}, model_, zeros, true, true);
  auto rec = Rows("pump");
  EXPECT_EQ(rec[0].at("level"), json::value(0));
  EXPECT_EQ(rec[0].at("on"), json::value(false));
  EXPECT_TRUE(rec[0].at("name").is_null());
  EXPECT_TRUE(Parents("p1").empty());
  EXPECT_EQ(Rows("table_data_focus").size(), 1u) << "an update never inserts a focus row";
}

TEST_P(RecordWriteStoreTest, ReplaceWritesZerosAndNullsInItsOneStatement) {
  SaveModel(model_);
  const json::object doc = Doc(R"({"id":"p1","name":"P1","level":3,"on":true,"site":"s1"})");
  store_->CreateWrap(c_, Row(doc), In("p1", &doc), {}, false);

  const auto counted = OpenClient(4);  // every statement
  counted->CreateDB(project_);  // the project's file open before any statement is counted
  const store::TableData store(counted, layouts_);
  const json::object whole = Doc(R"({"name":"P1r"})");
  const json::object items = Doc(R"({"level":0,"on":false,"site":null})");
  const logger::Logger before = logger::Default();
  auto lines = std::make_shared<logger::MemoryWriter>();
  logger::SetDefault(logger::NewLogger(lines, logger::Form::kText));
  store.ReplaceWrap(c_, Row(whole), In("p1", &whole), {}, model_, items, false, false);
  logger::SetDefault(before);
  counted->Close();

  std::vector<std::string> statements;
  for (const std::string& line : lines->Lines()) {
    if (const size_t at = line.find("ms] "); at != std::string::npos) statements.push_back(line.substr(at + 4, 6));
  }
  EXPECT_EQ(statements, std::vector<std::string>{"UPDATE"}) << "no second UPDATE and so no transaction";
  const json::object rec = Rows("pump").at(0);
  EXPECT_EQ(rec.at("name"), json::value("P1r"));
  EXPECT_EQ(rec.at("level"), json::value(0));
  EXPECT_EQ(rec.at("on"), json::value(false));
  EXPECT_TRUE(rec.at("site").is_null());
}

TEST_P(RecordWriteStoreTest, UpdateRepairsADroppedColumnOnce) {
  SaveModel(model_);
  const json::object doc = Doc(R"({"id":"p1","name":"P1","level":3})");
  store_->CreateWrap(c_, Row(doc), In("p1", &doc), {}, false);
  client_->DropColumn(project_, "pump", "level");
  const json::object change = Doc(R"({"level":7})");
  store_->UpdateWrap(c_, Row(change), In("p1", &change), {}, model_, {}, false, false);
  EXPECT_EQ(Rows("pump")[0].at("level"), json::value(7));

  // A dropped record table comes back the same way, for replace as for update.
  client_->DropTable(project_, "pump");
  const json::object whole = Doc(R"({"id":"p1","name":"P1r","level":1})");
  store_->ReplaceWrap(c_, Row(whole), In("p1", &whole), {}, model_, {}, false, true);
  ASSERT_EQ(Rows("pump").size(), 1u);
  EXPECT_EQ(Rows("pump")[0].at("name"), json::value("P1r"));
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RecordWriteStoreTest);

}  // namespace
}  // namespace record::write
