// The "logHandle" message of an entry is built from the row just stored rather than read
// back: on each engine it must be the document a read of the entry answers, with the
// records it names, for every form of entry the domains write.
#include <gtest/gtest.h>

#include "core/oplog/entries.h"
#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/mq/test_support.h"
#include "lib/testing/servers.h"

namespace oplog::logic {
namespace {

// Seeds two users, a model with one record, a dashboard and the settings, and collects the
// project's logHandle messages in inbox_.
class AnnouncedEntryTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip raised in the base SetUp only ends that function, so it is checked again here before
    // the broker and the database are used.
    if (IsSkipped()) return;
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_MQTT");
    broker_ = mq::testing::NewTestMQTTClient(address, "core-oplog-announced");
    // The subscription has to stand before an entry is written, or its message would be missed.
    // The "#" matches whatever entry id ends the topic, and the probe below is published until one
    // arrives, which shows that messages get through.
    broker_->Consume(c_, {"logHandle", project_, "#"}, -1, inbox_.handler());
    ASSERT_TRUE(mq::testing::PublishUntilReceived(*broker_, {"logHandle", project_, "probe"}, "probe", inbox_));

    client_->CreateDB(project_);
    Save(entity::UserSchema(), R"({"id":"u1","name":"amy","password":"s3cret-pw"})");
    Save(entity::UserSchema(), R"({"id":"u2","name":"bob"})");
    Save(entity::TableSchema(), R"({"id":"m1","title":"pumps"})");
    Save(entity::DashboardSchema(), R"({"id":"d1","name":"hall","table":{"id":"m1"}})");
    // The model's records live in a table named after the model's id, so this row is built by
    // hand: Save takes its table from an entity schema.
    const entity::TableDesc records = db::testing::TextTable("m1", {"id", "name"});
    client_->UpdateTable(c_, project_, "m1", records);
    std::vector<db::Record> rows(1);
    rows[0].type = &records;
    rows[0].row.Set("id", std::string("rec1"));
    rows[0].row.Set("name", std::string("pump 1"));
    client_->Save(c_, project_, "m1", &rows);
    // Only the type 角色修改 is given a level, so the role change is the case that covers an entry
    // with one.
    const auto& setting = entity::SettingSchemaNoStruct();
    Save(setting, R"({"id":"s","log":{"logLevel":[{"name":"高","logType":{"角色修改":true}}]}})");
  }
  // broker_ is still null when SetUp returned early, hence the check.
  void TearDown() override {
    if (broker_) broker_->Close();
    EngineTest::TearDown();
  }

  // Brings the kind's table up to date before saving, so a document can be seeded without a
  // separate step for its table.
  void Save(const entity::Schema& kind, const char* doc) {
    client_->UpdateTable(c_, project_, kind.TableName(), kind.Table());
    std::vector<db::Record> rows{{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }

  // The message announcing the entry with this id.
  std::optional<json::object> MessageOf(const std::string& id) {
    // Messages arrive asynchronously, so the inbox is scanned repeatedly until one has the id as
    // its third topic part. A scan does not stop at a match: of several messages for one id, the
    // last is returned. The result is empty if the wait ends without a match.
    std::optional<json::object> found;
    mq::testing::Eventually([&] {
      for (const auto& m : inbox_.messages()) {
        if (m.parts.size() == 3 && m.parts[2] == id) found = json::Parse(m.payload).as_object();
      }
      return found.has_value();
    });
    return found;
  }

  // The dashboard as a caller that just read its row holds it.
  json::object HeldDashboard(const std::string& id) {
    // EXPECT_TRUE is used because a fatal assertion only compiles in a function returning void. A
    // missing dashboard is reported as a failure, and the function still returns a document.
    const auto& kind = entity::DashboardSchema();
    entity::Row row;
    EXPECT_TRUE(client_->FindByID(c_, project_, kind.TableName(), id, &row, &kind.Table()));
    return kind.FromEntity(row);
  }

  // Declared before broker_ and so destroyed after it, because the client's handler comes from
  // this inbox.
  mq::testing::Inbox inbox_;
  std::shared_ptr<mq::MQ> broker_;
};

// Writes each case, waits for its message and compares that with the entry read back under the
// same id. The parts that are meant to differ are removed from both documents first, so whatever
// remains has to be equal.
TEST_P(AnnouncedEntryTest, TheMessageIsTheEntryAsAReadAnswersIt) {
  const auto log = NewLog(client_);
  const auto writer = NewWriter(client_, log, broker_);
  // The entries keep only pointers to these documents, so they must outlive the loop that writes
  // the cases.
  const json::value role = json::Parse(R"({"name":"ops","permission":["a","b"],"n":1.5})");
  const json::value role_old = json::Parse(R"({"name":"ops-old","permission":["a"]})");
  const json::value record = json::Parse(R"({"id":"rec1","name":"pump 1","speed":12})");
  const json::value model = json::Parse(R"({"title":"pumps","schema":{"properties":{}}})");
  const json::value board = json::Parse(R"({"name":"hall","cells":[{"x":1},{"y":"二"}]})");
  struct Case {
    const char* name;
    Entry entry;
  };
  std::vector<Case> cases;
  {
    Entry e;
    e.user_id = "u1";
    e.remote_addr = "10.0.0.7";
    e.message = e.type = "角色修改";
    e.relation = "role";
    e.related_id = "r1";
    e.data = &role;
    e.old_data = &role_old;
    e.handle_type = "role";
    e.handle_action = "edit";
    cases.push_back({"role change with a level", e});
  }
  {
    Entry e;
    e.user_id = "u1";
    e.message = e.type = "表记录增加";
    e.relation = "tableData";
    e.related_id = "rec1";
    e.data = &record;
    e.own_fields = {{"needPermission", "m1.view"}, {"extName", "m1"}, {"ext", {{"id", "rec1"}}}};
    e.handle_type = "tableData";
    e.handle_action = "add";
    e.own_message_keys = {{"extTableName", "m1"}};
    cases.push_back({"record creation", e});
  }
  {
    Entry e;
    e.user_id = "u1";
    e.message = e.type = "表修改";
    e.relation = "table";
    e.related_id = "m1";
    e.data = &model;
    e.name_key = "title";
    // rec1 is the record seeded in SetUp, in the table of the model m1 that this entry is about.
    e.own_fields = {{"tableData", {{"id", "rec1"}}}, {"diff", "改了标题"}};
    e.handle_type = "table";
    cases.push_back({"model change naming a stored record", e});
  }
  {
    Entry e;
    e.user_id = "u2";
    e.message = e.type = "新增画面";
    e.data = &board;
    e.own_fields = {{"dashboard", {{"id", "d1"}}}, {"table", {{"id", "m1"}}}};
    e.handle_type = "dashboard";
    e.handle_action = "add";
    // Supplies "oldData" for the message although the entry itself has no old_data.
    e.own_message_keys = {{"data", {{"name", "hall"}}}, {"oldData", {{"name", "hall"}}}};
    cases.push_back({"dashboard creation with the domain's own content keys", e});
  }
  json::object held = HeldDashboard("d1");  // moved into its message
  {
    Entry e;
    e.user_id = "u2";
    e.message = e.type = "新增画面";
    e.data = &board;
    e.own_fields = {{"dashboard", {{"id", "d1"}}}, {"table", {{"id", "m1"}}}};
    // Copying an Entry copies this pointer, not the document, so every copy of the case shares
    // `held`. As its content is moved out on writing, the case can be written only once.
    e.dashboard = &held;
    e.handle_type = "dashboard";
    e.handle_action = "add";
    e.own_message_keys = {{"data", {{"name", "hall"}}}, {"oldData", {{"name", "hall"}}}};
    cases.push_back({"dashboard copy handing over the dashboard it read back", e});
  }
  {
    Entry e;
    e.announce = Entry::Announce::kDeletion;
    e.user_id = "u1";
    e.message = e.type = "删除用户";
    e.relation = "userops";
    e.related_id = "u2";
    e.data = &role;
    // u2 was seeded and the report was not, so one entry mixes a reference that resolves with one
    // that does not, beside an array of two references.
    e.own_fields = {{"confirmUser", {{"id", "u2"}}}, {"report", {{"id", "gone"}}},
                    {"tableDatas", json::array{json::object{{"id", "a"}}, json::object{{"id", "b"}}}}};
    e.handle_type = "user";
    cases.push_back({"deletion naming users, a missing report and a batch", e});
  }
  {
    Entry e;
    // Neither this user nor rec9 was seeded and no data is set, so message and read must also
    // agree when the lookups find nothing.
    e.user_id = "nobody";
    e.message = e.type = "表记录删除";
    e.relation = "tableData";
    e.related_id = "rec9";
    e.announce = Entry::Announce::kDeletion;
    e.handle_type = "tableData";
    cases.push_back({"a user and a record that do not exist", e});
  }
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::object built;
    // A copy is written so that `built` can point at this round's document while tc.entry keeps
    // its own_message_keys for the checks below.
    Entry e = tc.entry;
    e.built = &built;
    ASSERT_TRUE(writer->Write(c_, project_, e));
    ASSERT_TRUE(built.contains("id"));
    // The cases set no id, so the one given on writing is taken from `built`; it finds both the
    // message and the stored entry.
    const std::string id(built["id"].as_string());
    const std::optional<json::object> message = MessageOf(id);
    ASSERT_TRUE(message);
    const std::optional<json::object> read = log->Get(c_, project_, id);
    ASSERT_TRUE(read);
    json::object expected = entity::LogSchema().Encode(*read);
    json::object got = *message;
    DropUserSecrets(expected);
    // A key supplied by the domain must arrive unchanged, even if the entry has other content
    // under it. In the dashboard creation, "data" must be {"name":"hall"} although the entry was
    // written with a board that also has "cells". Such keys are therefore checked against the case
    // and then left out of the comparison.
    for (const auto& [key, value] : tc.entry.own_message_keys) {
      ASSERT_TRUE(got.contains(key)) << key;
      EXPECT_EQ(got[key], value);
      expected.erase(key);
      got.erase(key);
    }
    // What the message adds besides or replaces stands apart from the entry.
    for (const char* key : {"oldData", "logHandleType", "logHandleAction"}) {
      expected.erase(key);
      got.erase(key);
    }
    EXPECT_EQ(got, expected) << json::Marshal(got) << "\n" << json::Marshal(expected);
    // u1 was seeded with this password. The search runs over the whole message, including the keys
    // erased from `got`.
    EXPECT_EQ(json::Marshal(*message).find("s3cret-pw"), std::string::npos);
  }
}

// The held document is what the message carries: the writer reads no dashboard for it.
TEST_P(AnnouncedEntryTest, AHeldDashboardStandsInForTheReadBack) {
  const auto writer = NewWriter(client_, NewLog(client_), broker_);
  json::object held = HeldDashboard("d1");
  // The remark is added in memory only and the stored row lacks it, so finding it in the message
  // proves that the held document was used. A dashboard read again from storage would come without
  // it.
  held["remark"] = "as the caller holds it";
  const json::value board = json::Parse(R"({"name":"hall"})");
  Entry e;
  e.user_id = "u1";
  e.message = e.type = "新增画面";
  e.data = &board;
  e.own_fields = {{"dashboard", {{"id", "d1"}}}};
  e.dashboard = &held;
  e.handle_type = "dashboard";
  json::object built;
  e.built = &built;
  ASSERT_TRUE(writer->Write(c_, project_, e));
  const std::optional<json::object> message = MessageOf(std::string(built["id"].as_string()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->at("dashboard").at("remark"), "as the caller holds it");
  EXPECT_EQ(message->at("dashboard").at("name"), "hall");
}

DB_INSTANTIATE_ON_EVERY_ENGINE(AnnouncedEntryTest);

}  // namespace
}  // namespace oplog::logic
