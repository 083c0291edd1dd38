// The log's list reads on every engine: a record's departments in the record's order, the
// model a relation needs, and the document form with its users.
#include "core/oplog/entries/query_store.h"

#include <gtest/gtest.h>

#include "core/dashboard/reads.h"
#include "core/model/reads.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"

namespace oplog::store {
namespace {

// Every test starts from the same seeded project: one user, two departments, the model "site" with
// three records, and four log entries e1 to e4 that point at them. The tests only read, so the
// expected values follow from SetUp alone; changing a seed row here changes what both tests must
// expect.
class LogQueryTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without a client nothing is seeded and query_ stays null. The test bodies use query_
    // unchecked, so they rely on not running in that case.
    if (!client_) return;
    client_->CreateDB(project_);
    QueryDeps q;
    q.db = client_;
    q.users = user::store::NewReads(client_);
    q.dashboards = dashboard::store::NewReads(client_);
    q.models = model::store::NewReads(client_);
    query_ = std::make_unique<LogQuery>(std::move(q));
    Save(entity::UserSchema(), R"({"id":"bob","name":"bob","password":"hash-bob"})");
    Save(entity::DeptSchemaNoStruct(), R"({"id":"d1","name":"一部"})");
    Save(entity::DeptSchemaNoStruct(), R"({"id":"d2","name":"二部"})");
    // The relateTo mark on "dept" is what ties a record's list to departments. It lives in the
    // model's schema, so a query has to project "table.schema" before departments can be attached.
    Save(entity::TableSchema(), R"({"id":"site","title":"站点","schema":{"properties":{
        "dept":{"type":"array","relateTo":"Department"}}}})");
    // Each record keeps a pointer to this description, so it must outlive the Save below.
    static const entity::TableDesc sites = db::testing::TextTable("site", {"id", "name", "dept"});
    std::vector<db::Record> records;
    // The three shapes a stored list can take: plain ids, objects with an id, and a mix. r2 and r3
    // name d2 first, so a result sorted by id instead of kept in list order would not match for
    // r2.
    for (const auto& [id, dept] : {std::pair{"r1", R"(["d1","d2"])"}, {"r2", R"([{"id":"d2"},{"id":"d1"}])"},
                                   {"r3", R"(["d2",{"id":"d1"}])"}}) {
      entity::Row row;
      row.Set("id", std::string(id));
      row.Set("name", std::string("记录") + id);
      row.Set("dept", std::string(dept));
      records.push_back({std::move(row), &sites});
    }
    client_->Save(c_, project_, "site", &records);
    // e1 has all its relations stored, while e2 and e3 name no user. e4 names a user and a model
    // that were never saved, which exercises the missing-record paths.
    for (const char* entry : {R"({"id":"e1","type":"表记录修改","user":{"id":"bob"},"table":{"id":"site"},"tableData":{"id":"r1"}})",
                              R"({"id":"e2","type":"表记录修改","table":{"id":"site"},"tableData":{"id":"r2"}})",
                              R"({"id":"e3","type":"表记录修改","table":{"id":"site"},"tableData":{"id":"r3"}})",
                              R"({"id":"e4","type":"表记录修改","user":{"id":"gone"},"table":{"id":"nomodel"},"tableData":{"id":"x"}})"}) {
      Save(entity::LogSchema(), entry);
    }
  }

  void Save(const entity::Schema& kind, const std::string& doc) {
    std::vector<db::Record> rows{{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  // Sorting by id ascending makes the indexes meaningful: entries[0] is e1 and entries[3] is e4.
  static db::QueryOption Option(const char* project) {
    db::QueryOption q;
    q.project = json::Parse(project).as_object();
    q.sort = {{"id", 1}};
    return q;
  }
  // A missing relation gives an empty list, so an empty result does not tell an absent key from an
  // empty array. A department without a name throws and fails the test.
  static std::vector<std::string> Names(const json::object& entry, const char* relation) {
    std::vector<std::string> out;
    if (const json::value* list = entry.if_contains(relation)) {
      for (const auto& d : list->as_array()) out.emplace_back(d.at("name").as_string());
    }
    return out;
  }

  std::unique_ptr<LogQuery> query_;
};

TEST_P(LogQueryTest, RecordsComeWithTheirDepartmentsInTheRecordsOrder) {
  const LogPage page = query_->Query(
      c_, project_, Option(R"({"table.schema":1,"tableData.name":1,"department.name":1,"user.name":1})"));
  // A fatal check, because the lines below index up to entries[3].
  ASSERT_EQ(page.entries.size(), 4u);
  std::string all;
  for (const auto& e : page.entries) all += json::Marshal(e) + "\n";
  SCOPED_TRACE(all);
  using Names = std::vector<std::string>;
  // The local alias Names hides the fixture's function of that name, hence the qualified calls.
  EXPECT_EQ(LogQueryTest::Names(page.entries[0], "department"), (Names{"一部", "二部"}));
  EXPECT_EQ(LogQueryTest::Names(page.entries[1], "department"), (Names{"二部", "一部"})) << "objects' ids";
  // r3 holds "d2" as text and d1 as an object; only the text counts, so d1 is dropped and 二部
  // remains.
  EXPECT_EQ(LogQueryTest::Names(page.entries[2], "department"), (Names{"二部"})) << "a mixed list gives its texts";
  EXPECT_EQ(page.entries[0].at("tableData").at("name"), "记录r1");
  EXPECT_EQ(page.entries[0].at("user").at("name"), "bob");
  // The search covers the text of the whole page, so bob's stored "hash-bob" is caught under
  // whatever key it might appear.
  EXPECT_EQ(all.find("hash-"), std::string::npos);
  EXPECT_FALSE(page.entries[3].contains("tableData")) << "a model without a record table gives no record";

  // Without the model's schema the department field is unknown: records, no departments.
  const LogPage no_schema = query_->Query(c_, project_, Option(R"({"table.title":1,"tableData":1,"department":1})"));
  EXPECT_TRUE(no_schema.entries[0].contains("tableData"));
  EXPECT_TRUE(LogQueryTest::Names(no_schema.entries[0], "department").empty());
  // A record without its model named: ids only.
  const LogPage no_model = query_->Query(c_, project_, Option(R"({"tableData.name":1})"));
  // Either outcome passes: no "tableData" at all, or one that holds no name.
  const json::value* record = no_model.entries[0].if_contains("tableData");
  EXPECT_FALSE(record && record->as_object().contains("name"));
}

TEST_P(LogQueryTest, TheDocumentFormCarriesItsUsersAndKnowsNoDepartments) {
  const LogPage page = query_->QueryV2(c_, project_, Option(R"({"user.name":1,"department.name":1})"));
  ASSERT_EQ(page.entries.size(), 4u);
  EXPECT_EQ(page.entries[0].at("user").at("name"), "bob");
  EXPECT_FALSE(page.entries[0].at("user").as_object().contains("password"));
  // Compares the whole object, so an extra key, such as an empty name, would fail too.
  EXPECT_EQ(page.entries[3].at("user"), (json::object{{"id", "gone"}})) << "a user that is gone stays its id";
  // The projection did ask for "department.name"; this form ignores the key instead of failing.
  EXPECT_FALSE(page.entries[0].contains("department"));

  db::QueryOption counted = Option("{}");
  // Setting without_body alone is enough to get the count: all four entries are counted and none
  // is returned.
  counted.without_body = true;
  const LogPage count = query_->QueryV2(c_, project_, counted);
  EXPECT_EQ(count.count, 4);
  EXPECT_TRUE(count.entries.empty());
}

DB_INSTANTIATE_ON_EVERY_ENGINE(LogQueryTest);

}  // namespace
}  // namespace oplog::store
