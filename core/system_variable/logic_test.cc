// System variables on every engine with a real broker and Redis: the value table, the
// checks with their codes and fields, the writes with their logs, messages and cache drops.
#include <gtest/gtest.h>

#include "core/oplog/face/writer.h"
#include "lib/mq/factory.h"
#include "core/oplog/logic.h"
#include "core/system_variable/logic_impl.h"
#include "lib/cache/system_variable_cache.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/mq/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace system_variable::logic {
namespace {

using ::testing_support::Doc;

// The zeros stand for "nothing was thrown" and match none of the expected codes, so a write that
// wrongly succeeds fails its comparison.
struct Refusal {
  int64_t status = 0, code = 0;
  std::string field, message;
};

// Catches response errors only; an exception of another kind escapes and fails the test by itself.
template <class F>
Refusal RefusalOf(F&& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return {e.status_code(), e.code(), e.field(), e.message()};
  }
  return {};
}

class VariableTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Everything below needs a database client, so the setup ends here when the base class has
    // made none.
    if (!client_) return;
    std::string mqtt, redis;
    REQUIRE_SERVER(mqtt, "CORE_TEST_MQTT");
    REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
    broker_ = mq::testing::NewTestMQTTClient(mqtt, "core-sysvar-test");
    // Both topics feed one inbox. "#" matches all deeper levels, and the project in the topic
    // keeps out messages of other projects.
    for (const char* topic : {"logHandle", "systemvariable"}) {
      broker_->Consume(c_, {topic, project_, "#"}, -1, inbox_.handler());
    }
    // A subscription may not be live as soon as Consume returns, and a message sent too early
    // would be lost. Each topic is probed until its message arrives, with a different payload so
    // that the first probe cannot satisfy the second wait.
    ASSERT_TRUE(mq::testing::PublishUntilReceived(*broker_, {"systemvariable", project_, "probe"}, "probe", inbox_));
    ASSERT_TRUE(mq::testing::PublishUntilReceived(*broker_, {"logHandle", project_, "probe"}, "probe2", inbox_));

    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(redis));
    cache_ = std::make_shared<cache::SystemVariableCache>(cache::Sources::Of(redis_, nullptr, {}));
    const auto& users = entity::UserSchema();
    client_->CreateTable(c_, project_, users.TableName(), users.Table());
    // The log writer and the logic share the broker, so log entries and change messages both reach
    // the inbox.
    Deps d;
    d.store = store::NewSystemVariable(client_);
    d.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), broker_);
    d.broker = broker_;
    d.cache = cache_;
    vars_ = std::make_shared<Variables>(std::move(d));
  }
  void TearDown() override {
    // Broker and Redis are null when the setup returned early. The two hashes live outside the
    // test database and have to be deleted by hand.
    if (broker_) broker_->Close();
    if (redis_) redis_->Del({HashKey(), HashKey() + ":uid"});
    EngineTest::TearDown();
  }
  // The hash keyed by id; the one keyed by uid adds ":uid". For a project "p" they are
  // "p:system_variable" and "p:system_variable:uid".
  std::string HashKey() const { return project_ + ":system_variable"; }
  // Fills the cache entries of a variable as a cached read leaves them.
  void Cached(const std::string& id, const std::string& uid) {
    // The first hash holds the variable under its id, the second maps the uid to that id. A drop
    // is given the id alone, yet has to clear both.
    redis_->HSet(HashKey(), redisdb::FieldValues{{id, json::Marshal(json::object{{"id", id}, {"uid", uid}})}});
    redis_->HSet(HashKey() + ":uid", redisdb::FieldValues{{uid, json::Marshal(json::object{{"id", id}})}});
  }
  bool InCache(const std::string& id, const std::string& uid) {
    // True while either entry remains, so EXPECT_FALSE on it demands that both are gone.
    return redis_->HGet(HashKey(), id).has_value() || redis_->HGet(HashKey() + ":uid", uid).has_value();
  }
  // The messages after the probes.
  std::vector<mq::testing::Received> Messages(size_t n) {
    // Waits up to ten seconds for n messages but returns whatever came, fewer or more, so callers
    // must assert the size themselves.
    std::vector<mq::testing::Received> out;
    mq::testing::Eventually(
        [&] {
          // The inbox keeps everything it received, so each poll starts from an empty list to
          // avoid counting a message twice.
          out.clear();
          for (auto& m : inbox_.messages()) {
            if (m.payload != "probe" && m.payload != "probe2") out.push_back(m);
          }
          return out.size() >= n;
        },
        std::chrono::seconds(10));
    // Nothing further arrives for a moment (a message that should not come).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Collected again after the pause so that a surplus message shows: with one expected and two
    // sent, the result has size 2.
    out.clear();
    for (auto& m : inbox_.messages()) {
      if (m.payload != "probe" && m.payload != "probe2") out.push_back(m);
    }
    return out;
  }
  // Reads the column as text straight from the row, past the logic's Get, to show the form in
  // which the value is stored.
  std::string StoredValue(const std::string& id) {
    entity::Row row;
    client_->FindByID(c_, project_, "system_variable", id, &row, &entity::SystemVariableSchema().Table());
    return row.Text("value");
  }

  ctx::Context c_;
  // The type "user" makes Announce log and publish; "service" would silence it.
  Caller user_{"u1", "10.0.0.1", "user"};
  std::shared_ptr<mq::MQ> broker_;
  mq::testing::Inbox inbox_;
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<cache::SystemVariableCache> cache_;
  std::shared_ptr<Variables> vars_;
};

// Follows each type through Create, the stored text and Get. Integers show the double form:
// 1000000 is stored as "1e+06" and reads back equal to 1000000.
TEST_P(VariableTest, ValueTable) {
  struct Case {
    const char* type;
    const char* value;   // JSON
    const char* stored;  // the stored text; null: refused
    const char* back;    // the value read back, JSON
  } cases[] = {
      {"number", "1000000", "1e+06", "1000000"},
      {"number", "1.5e-05", "1.5e-05", "1.5e-05"},
      {"number", "2.5", "2.5", "2.5"},
      {"number", R"("7")", nullptr, nullptr},
      {"boolean", "true", "true", "true"},
      {"boolean", "1", nullptr, nullptr},
      {"string", R"("night")", "night", R"("night")"},
      {"string", "3", nullptr, nullptr},
      {"date", R"("2024-01-02")", "2024-01-02", R"("2024-01-02")"},
      {"array", "[1,2]", "[1,2]", "[1,2]"},
      {"array", "{}", nullptr, nullptr},
      {"object", R"({"a":1})", R"({"a":1})", R"({"a":1})"},
  };
  int n = 0;
  for (const auto& k : cases) {
    // The counter gives "v1", "v2" and so on, used as id, name and uid alike, so no case is
    // refused for a name or uid already taken.
    const std::string id = "v" + std::to_string(++n);
    json::object doc{{"id", id}, {"name", id}, {"uid", id}, {"type", k.type}, {"value", json::Parse(k.value)}};
    const std::string label = std::string(k.type) + " " + k.value;
    if (!k.stored) {
      const Refusal r = RefusalOf([&] { vars_->Create(c_, project_, user_, doc); });
      EXPECT_EQ(r.code, 120140009) << label;
      // Compares the prefix only. The rest of the message differs: the boolean case is refused by
      // CheckValueKind, the others by the store's conversion.
      EXPECT_EQ(r.message.rfind("存入值类型错误 ", 0), 0u) << label << ": " << r.message;
      continue;
    }
    vars_->Create(c_, project_, user_, doc);
    EXPECT_EQ(StoredValue(id), k.stored) << label;
    const json::value back = vars_->Get(c_, project_, id).at("value"), expected = json::Parse(k.back);
    // The expected text 1000000 parses as an integer while the value may come back as a double,
    // and JSON values of different kinds would not compare equal.
    if (expected.is_number()) {
      EXPECT_EQ(back.to_number<double>(), expected.to_number<double>()) << label;
    } else {
      EXPECT_EQ(back, expected) << label;
    }
  }
}

TEST_P(VariableTest, ChecksWithCodesAndFields) {
  // The stored variable that the "taken" cases collide with, by id "a", name "shift" and uid "S1".
  vars_->Create(c_, project_, user_, Doc(R"({"id":"a","name":"shift","uid":"S1","type":"string","value":"x"})"));
  // Each document breaks a single rule, so the expected code does not depend on the order of the
  // checks.
  struct Case {
    const char* doc;
    int64_t code;
    const char* field;
  } cases[] = {
      {R"({"id":" ","name":"n","uid":"u","type":"string","value":"x"})", 120010004, "id"},
      {R"({"id":"a","name":"n","uid":"u","type":"string","value":"x"})", 120010005, "id"},
      {R"({"name":" ","uid":"u","type":"string","value":"x"})", 120010002, "name"},
      {R"({"name":"shift","uid":"u","type":"string","value":"x"})", 120010003, "name"},
      {R"({"name":"n","uid":"","type":"string","value":"x"})", 120010004, "uid"},
      {R"({"name":"n","uid":"a b","type":"string","value":"x"})", 120140008, "uid"},
      {R"({"name":"n","uid":"a/b","type":"string","value":"x"})", 120140008, "uid"},
      {R"({"name":"n","uid":"S1","type":"string","value":"x"})", 120010005, "uid"},
      {R"({"name":"n","uid":"u","type":"","value":"x"})", 120140002, "type"},
      {R"({"name":"n","uid":"u","type":"string","value":null})", 120140004, "value"},
  };
  for (const auto& k : cases) {
    const Refusal r = RefusalOf([&] { vars_->Create(c_, project_, user_, Doc(k.doc)); });
    EXPECT_EQ(r.status, 400) << k.doc;
    EXPECT_EQ(r.code, k.code) << k.doc;
    EXPECT_EQ(r.field, k.field) << k.doc;
  }
  // The one document left is the variable created at the start.
  EXPECT_EQ(vars_->Query(c_, project_, {}).docs.size(), 1u) << "refused creates store nothing";
  // The accepted side of the rules: a uid with Chinese characters, letters, digits and the
  // permitted symbols, an empty string as value, and no id, so that one is generated.
  const json::object made = vars_->Create(c_, project_, user_, Doc(R"({"name":"汉字","uid":"汉字Ab9!@$:-_",
      "type":"string","value":""})"));
  EXPECT_EQ(made.at("id").as_string().size(), 24u);

  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and could not share one list. Replace gets a complete document because
  // its checks run before the lookup that reports the unknown id.
  for (auto write : {+[](Variables& v, const ctx::Context& c, const std::string& p, const Caller& u) {
                       v.Update(c, p, u, "none", Doc(R"({"name":"z"})"));
                     },
                     +[](Variables& v, const ctx::Context& c, const std::string& p, const Caller& u) {
                       v.Replace(c, p, u, "none", Doc(R"({"name":"z","uid":"z","type":"string","value":"x"})"));
                     },
                     +[](Variables& v, const ctx::Context& c, const std::string& p, const Caller& u) {
                       v.Delete(c, p, u, "none");
                     }}) {
    EXPECT_EQ(RefusalOf([&] { write(*vars_, c_, project_, user_); }).code, 100030002);
  }
  // A read of an unknown id answers an empty object where the writes above throw.
  EXPECT_EQ(vars_->Get(c_, project_, "none"), json::object());
}

TEST_P(VariableTest, ListProjection) {
  vars_->Create(c_, project_, user_, Doc(R"({"id":"a","name":"n","uid":"u","type":"string","value":"x"})"));
  // Without options the list leaves out the value and does not count, so count stays 0 although
  // one document is returned.
  const Page bare = vars_->Query(c_, project_, {});
  ASSERT_EQ(bare.docs.size(), 1u);
  EXPECT_FALSE(bare.docs[0].contains("value"));
  EXPECT_EQ(bare.docs[0].at("uid"), "u");
  EXPECT_EQ(bare.count, 0);
  // Projecting "value" adds it to the document, and "withCount" turns the count on.
  const Page valued =
      vars_->Query(c_, project_, db::QueryOption::FromJson(json::Parse(R"({"project":{"value":1},"withCount":true})")));
  EXPECT_EQ(valued.docs[0].at("value"), "x");
  EXPECT_EQ(valued.count, 1);
}

// Takes one variable through create, update, replace and delete. The cache is filled anew before
// each of the last three, since the previous write emptied it and a drop could not be seen
// otherwise.
TEST_P(VariableTest, WritesLogAnnounceAndDropTheCache) {
  vars_->Create(c_, project_, user_, Doc(R"({"id":"a","name":"n","uid":"u","type":"number","value":5,
      "catalog":{"id":"c1"}})"));
  const std::string created = StoredValue("a");
  Cached("a", "u");
  // Sends a type and no value, so there is nothing to convert and the text written for 5 stays in
  // the row. Get then omits the value because that text is not an object.
  vars_->Update(c_, project_, user_, "a", Doc(R"({"type":"object"})"));
  EXPECT_FALSE(InCache("a", "u"));
  EXPECT_EQ(StoredValue("a"), created) << "a type alone keeps the stored text";
  EXPECT_FALSE(vars_->Get(c_, project_, "a").contains("value")) << "which no longer reads as the type";

  Cached("a", "u");
  vars_->Replace(c_, project_, user_, "a", Doc(R"({"name":"n2","uid":"u","type":"string","value":"v"})"));
  EXPECT_FALSE(InCache("a", "u"));
  const json::object replaced = vars_->Get(c_, project_, "a");
  EXPECT_EQ(replaced.at("name"), "n2");
  EXPECT_FALSE(replaced.contains("catalog"));
  db::Holder h;
  // Reads the raw row because it shows the catalog and creation time columns themselves, whatever
  // Get makes of them.
  client_->FindFilter(c_, project_, "system_variable", {}, &h);
  ASSERT_EQ(h.rows.size(), 1u);
  EXPECT_TRUE(h.rows[0].Text("catalog").empty()) << "PUT clears the catalog";
  EXPECT_FALSE(h.rows[0].IsNull("createTime")) << "and keeps the creation time";

  Cached("a", "u");
  vars_->Delete(c_, project_, user_, "a");
  EXPECT_FALSE(InCache("a", "u"));

  // Each write logs on "logHandle" and announces on "systemvariable" (each topic in write
  // order; the subscriber hands the two topics to workers of their own); the edit's old
  // data is the row read before the write.
  const auto messages = Messages(8);
  std::vector<json::value> logs, announced;
  for (const auto& m : messages) {
    (m.parts.at(0) == "logHandle" ? logs : announced).push_back(json::Parse(m.payload));
    // The topic's third part is the variable's id.
    if (m.parts.at(0) == "systemvariable") { EXPECT_EQ(m.parts.at(2), "a"); }
  }
  ASSERT_EQ(logs.size(), 4u);
  ASSERT_EQ(announced.size(), 4u);
  const char* actions[] = {"add", "edit", "edit", "delete"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(logs[i].at("logHandleAction"), actions[i]) << i;
  // The second announcement is the update's, carrying the type that was sent.
  EXPECT_EQ(announced[1].at("type"), "object");
  // The old data still says "number", which proves that the row was read before the store changed
  // it.
  EXPECT_EQ(logs[1].at("oldData").at("type"), "number") << "the row read before the write";
  EXPECT_EQ(logs[2].at("oldData").at("name"), "n");
  EXPECT_EQ(announced[3].at("name"), "n2") << "a delete announces the variable as it was";
}

// Two ways to lose the log entry: the service's write sends nothing at all, while a user's write
// past the log limit still sends its change message.
TEST_P(VariableTest, ServiceRequestsAndTheLogLimit) {
  Caller service{"root", "", "service"};
  vars_->Create(c_, project_, service, Doc(R"({"id":"s","name":"s","uid":"s","type":"string","value":"x"})"));
  // The log's count limit reached: the variable changes still reach browsers.
  const auto& settings = entity::SettingSchemaNoStruct();
  std::vector<db::Record> rows{{settings.ToEntity(Doc(R"({"id":"st","name":"p",
      "log":{"logCountLimit":{"maxCount":1}}})")), &settings.Table()}};
  client_->Save(c_, project_, settings.TableName(), &rows);
  const auto& logs = entity::LogSchema();
  // This single entry fills the limit of 1 set above, so the log entry for "t" is not announced.
  std::vector<db::Record> entries{{logs.ToEntity(Doc(R"({"id":"l0","type":"x","message":"x"})")), &logs.Table()}};
  client_->Save(c_, project_, logs.TableName(), &entries);
  vars_->Create(c_, project_, user_, Doc(R"({"id":"t","name":"t","uid":"t","type":"string","value":"x"})"));
  // The pause inside Messages gives a late message for "s" or a log entry time to appear, which
  // the size check would then catch.
  const auto messages = Messages(1);
  ASSERT_EQ(messages.size(), 1u) << "nothing for the service's own write, no log past the limit";
  EXPECT_EQ(messages[0].parts.at(0), "systemvariable");
  EXPECT_EQ(messages[0].parts.at(2), "t");
}

// Runs every test above once per engine, so the five tests give fifteen runs with the engine's
// name in each.
INSTANTIATE_TEST_SUITE_P(Engines, VariableTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace system_variable::logic
