/*
 * Sends documents through ToEntity into rows and back through FromEntity and Marshal, checking
 * defaults, NULLs and key order. To reach the read errors, the tests overwrite a JSON column with
 * broken text, which a document could not have put there.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;

class BackupTest : public kind_test::KindTest {};

TEST_F(BackupTest, BackupDocument) {
  Row row = BackupSchema().ToEntity(Doc(R"({"id":"b","name":"n","createTime":"2024-05-01","item":{"html":true}})"));
  // The createTime of the document does not reach the row, which is why the zero time is expected
  // further down.
  EXPECT_TRUE(row.IsNull("createTime"));
  EXPECT_EQ(row.Get("path"), Value(std::string()));
  EXPECT_EQ(row.Text("item"), R"({"fileServer":false,"html":true,"mongodb":false,"influxdb":false})");
  json::object doc = BackupSchema().FromEntity(row);
  EXPECT_EQ(BackupSchema().Marshal(doc),
            R"({"id":"b","name":"n","path":"","tableIds":null,"tableTitles":null,)"
            R"("item":{"fileServer":false,"html":true,"mongodb":false,"influxdb":false},)"
            R"("createTime":"0001-01-01T00:00:00Z","updateTime":"0001-01-01T00:00:00Z"})");
  // Set straight on the row, since the point is that even a filled column stays out of the
  // document.
  row.Set("projectId", std::string("p1"));
  EXPECT_FALSE(BackupSchema().FromEntity(row).contains("projectId"));
  EXPECT_EQ(BackupSchema().ToEntity(Doc(R"({"tableIds":[]})")).Text("tableIds"), "[]");
  // An unclosed brace makes the stored text unreadable. Only the prefix is compared, as the rest
  // is the parser's own message.
  row.Set("tableIds", std::string("{"));
  EXPECT_TRUE(kind_test::StartsWith(ErrorOf([&] { BackupSchema().FromEntity(row); }),
                                    "backup field tableIds unmarshal err, "));
}

TEST_F(BackupTest, PlansTasksAndSettings) {
  Row plan = BackupCycleSchema().ToEntity(Doc(R"({"id":"c","name":"n","disable":false})"));
  EXPECT_EQ(plan.Get("disable"), Value(false));
  plan.Set("cycle", std::string(R"({"count":6,"unit":"h"})"));
  EXPECT_EQ(json::serialize(BackupCycleSchema().FromEntity(plan).at("cycle")), R"({"count":6,"unit":"h"})");
  // disable is false in the row, yet the marshalled text has no such key.
  EXPECT_EQ(BackupCycleSchema().Marshal(BackupCycleSchema().FromEntity(plan)),
            R"({"id":"c","name":"n","cycle":{"count":6,"unit":"h"}})");

  Row task = TaskManagerSchema().ToEntity(Doc(R"({"id":"t","startTime":"2024-05-01"})"));
  EXPECT_EQ(TaskManagerSchema().FromEntity(task).at("startTime").as_string(), "2024-05-01T00:00:00+08:00");
  EXPECT_TRUE(kind_test::StartsWith(ErrorOf([] { TaskManagerSchema().ToEntity(Doc(R"({"startTime":"x"})")); }),
                                    "taskManagerSchema field startTime err, "));

  Row archive = ArchiveTableDataSettingSchema().ToEntity(Doc(R"({"settings":{},"query":{}})"));
  // The same {} ends as NULL in settings but as "{}" in query, because only settings has Min1.
  EXPECT_TRUE(archive.IsNull("settings"));
  EXPECT_EQ(archive.Text("query"), "{}");
  archive.Set("query", std::string("["));
  EXPECT_TRUE(kind_test::StartsWith(ErrorOf([&] { ArchiveTableDataSettingSchema().FromEntity(archive); }),
                                    "archiveTableDataSettingSchema field Query err, "));
  EXPECT_EQ(ErrorOf([] { DeleteTableDataSettingSchema().FromEntity(nullptr); }), "deleteTableDataSettingSchema is nil");
  Row clean = DeleteTableDataSettingSchema().NewRow();
  // A fresh row holds no hasArchive, so the document has no key for it, not a false.
  EXPECT_FALSE(DeleteTableDataSettingSchema().FromEntity(clean).contains("hasArchive"));

  // The flag passed to the shared builder decides both the extra column and the wording of the
  // comments.
  EXPECT_NE(DeleteSetting().Table().FindColumn("hasArchive"), nullptr);
  EXPECT_EQ(ArchiveSetting().Table().FindColumn("hasArchive"), nullptr);
  EXPECT_EQ(DeleteSetting().Table().FindColumn("department")->comment, "删除报警部门");
  // The zero form spells out nested records in full, while a free-form object such as moduleRules
  // is null.
  EXPECT_EQ(json::serialize(ImportPara().Zero()),
            R"({"id":"","name":"","moduleRules":null,"item":{"fileServer":false,"html":false,"mongodb":false,"influxdb":false}})");
}

}  // namespace
}  // namespace entity
