// The change-log writer on SQLite and a real MQTT broker: what each kind of entry stores
// and announces, and the steps that end it early (limit, save rule, bad content).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/oplog/face/writer.h"
#include "lib/db/client_test_support.h"
#include "lib/mq/factory.h"
#include "core/oplog/logic.h"
#include "lib/db/client.h"
#include "lib/db/statement_log_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/mq/test_support.h"
#include "lib/testing/servers.h"

namespace oplog::logic {
namespace {

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_MQTT");
    broker_ = mq::testing::NewTestMQTTClient(address, "core-oplog-test");
    broker_->Consume(c_, {"logHandle", project_, "#"}, -1, inbox_.handler());
    ASSERT_TRUE(mq::testing::PublishUntilReceived(*broker_, {"logHandle", project_, "probe"}, "probe", inbox_));

    dir_ = testing_support::MakeTempDir("core-oplog-writer-");
    db_ = db::testing::OpenSqliteFile(dir_ + "/core.db");
    writer_ = NewWriter(db_, NewLog(db_), broker_);
    // The acting user as stored, with the secrets no message may carry.
    const auto& users = entity::UserSchema();
    std::vector<db::Record> rows{
        {users.ToEntity(json::object{{"id", "u1"}, {"name", "amy"}, {"password", "s3cret-pw"}}), &users.Table()}};
    db_->Save(c_, project_, users.TableName(), &rows);
  }
  void TearDown() override {
    if (broker_) broker_->Close();
    if (db_) db_->Close();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void SetSetting(std::string_view doc) {
    const auto& kind = entity::SettingSchemaNoStruct();
    db_->CreateTable(c_, project_, kind.TableName(), kind.Table());
    db::QueryOption all;
    all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
    db_->DeleteFilter(c_, project_, kind.TableName(), all);
    std::vector<db::Record> rows{{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
    db_->Save(c_, project_, kind.TableName(), &rows);
  }

  // The document of each stored entry, with the related role's id as stored.
  std::vector<json::object> StoredEntries() {
    db::Holder h{{}, &entity::LogSchema().Table()};
    db_->FindFilter(c_, project_, "log", db::QueryOption{}, &h);
    std::vector<json::object> out;
    for (const auto& row : h.rows) {
      out.push_back(entity::LogSchema().FromEntity(row));
      out.back()["role"] = {{"id", row.Text("role")}};
    }
    return out;
  }

  // The messages announced so far: a marker published after them arrives after them.
  std::vector<json::object> Announced() {
    const std::string marker = "marker-" + std::to_string(++markers_);
    broker_->Publish(c_, {"logHandle", project_, "marker"}, marker);
    EXPECT_TRUE(mq::testing::Eventually([&] { return inbox_.Has(marker); }));
    std::vector<json::object> out;
    for (const auto& m : inbox_.messages()) {
      if (m.payload.rfind("marker-", 0) == 0 || m.payload == "probe") continue;
      out.push_back(json::Parse(m.payload).as_object());
    }
    return out;
  }

  // The start of each statement `fn` sends (from the SQL log of clients logging them all).
  static std::vector<std::string> StatementsOf(const std::function<void()>& fn) {
    const db::testing::StatementLog log;
    std::vector<std::string> out;
    for (std::string line : log.Of(fn)) {
      std::erase(line, '\\');  // the text form escapes the quotes
      if (const size_t at = line.find("ms] "); at != std::string::npos) out.push_back(line.substr(at + 4, 22));
    }
    return out;
  }
  // A client over the same file that logs every statement.
  std::shared_ptr<db::Client> LoggedClient() const {
    auto client = db::testing::OpenSqliteFile(dir_ + "/core.db", 4);  // every statement
    client->CreateDB(project_);  // the project's file open before any statement is counted
    return client;
  }

  const std::string project_ = "writer" + std::to_string(::getpid());
  ctx::Context c_;
  mq::testing::Inbox inbox_;
  int markers_ = 0;
  std::string dir_;
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<mq::MQ> broker_;
  std::shared_ptr<Writer> writer_;
};

Entry RoleEntry(Entry::Announce announce, const json::value* data, const json::value* old) {
  Entry e;
  e.announce = announce;
  e.remote_addr = "10.0.0.7";
  e.user_id = "u1";
  e.message = e.type = "角色修改";
  e.relation = "role";
  e.related_id = "r1";
  e.data = data;
  e.old_data = old;
  e.handle_type = "role";
  e.handle_action = "edit";
  return e;
}

TEST_F(WriterTest, EachKindStoresAndAnnouncesItsOwnForm) {
  SetSetting(R"({"id":"s","log":{"logLevel":[{"name":"高","logType":{"角色修改":true}}]}})");
  const json::value data = json::Parse(R"({"name":"ops","dashboard":["d2"]})");
  const json::value old = json::Parse(R"({"name":"ops-old","dashboard":["d1"],"blacklist":true})");
  const json::value empty = json::object();
  struct Case {
    const char* name;
    Entry::Announce announce;
    const json::value* old;
    const char* stored_old;   // the entry's oldData as stored; null: none
    const char* message_old;  // the message's oldData; null: no message key; "-": no message
  };
  const Case cases[] = {
      {"change", Entry::Announce::kChange, &old, R"({"name":"ops-old","dashboard":["d1"],"blacklist":true})",
       R"({"name":"ops-old","dashboard":["d1"]})"},
      {"creation", Entry::Announce::kChange, &empty, "{}", "{}"},
      {"change without old content", Entry::Announce::kChange, nullptr, nullptr, "{}"},
      {"deletion", Entry::Announce::kDeletion, &old, nullptr, nullptr},
      {"not announced", Entry::Announce::kNone, &old, R"({"name":"ops-old","dashboard":["d1"],"blacklist":true})",
       "-"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const size_t stored_before = StoredEntries().size();
    const size_t announced_before = Announced().size();
    EXPECT_TRUE(writer_->Write(c_, project_, RoleEntry(tc.announce, &data, tc.old)));

    const auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), stored_before + 1);
    const json::object* row = nullptr;
    for (const auto& s : stored) {
      if (!row || s.at("id").as_string() > row->at("id").as_string()) row = &s;
    }
    SCOPED_TRACE(json::Marshal(*row));
    EXPECT_EQ(row->at("data"), data);
    EXPECT_EQ(row->at("role").at("id"), "r1");
    EXPECT_EQ(row->at("user").at("id"), "u1");
    EXPECT_EQ(row->at("dataTmpName"), "ops");
    EXPECT_EQ(row->at("objTmpName"), "ops");
    EXPECT_EQ(row->at("level"), "高");
    EXPECT_EQ(row->at("remoteAddr"), "10.0.0.7");
    if (tc.stored_old) {
      EXPECT_EQ(row->at("oldData"), json::Parse(tc.stored_old));
    } else {
      EXPECT_FALSE(row->contains("oldData"));
    }

    const auto announced = Announced();
    if (std::string_view(tc.message_old ? tc.message_old : "") == "-") {
      EXPECT_EQ(announced.size(), announced_before);
      continue;
    }
    ASSERT_EQ(announced.size(), announced_before + 1);
    const json::object& body = announced.back();
    SCOPED_TRACE(json::Marshal(body));
    EXPECT_EQ(body.at("id"), row->at("id"));
    EXPECT_EQ(body.at("logHandleType"), "role");
    EXPECT_EQ(body.at("logHandleAction"), "edit");
    EXPECT_EQ(body.at("user").at("name"), "amy") << "the entry as read back, with its users";
    EXPECT_EQ(json::Marshal(body).find("s3cret-pw"), std::string::npos);
    EXPECT_FALSE(body.at("user").as_object().contains("password"));
    if (tc.message_old) {
      EXPECT_EQ(body.at("oldData"), json::Parse(tc.message_old));
    } else {
      EXPECT_FALSE(body.contains("oldData"));
    }
  }
}

TEST_F(WriterTest, StepsThatEndTheWriterStoreAndAnnounceNothing) {
  const json::value data = json::Parse(R"({"name":"ops"})");
  const json::value not_a_document = json::Parse(R"(["ops"])");
  struct Case {
    const char* name;
    const char* setting;
    const json::value* data;
    size_t stored;  // rows in "log" after the write
  };
  // Each case adds to the rows of the ones before it.
  const Case cases[] = {
      {"content that is no document", nullptr, &not_a_document, 0},
      {"type the save rule keeps out", R"({"id":"s","logSaveRule":{"角色修改":false}})", &data, 0},
      {"count limit reached", R"({"id":"s","log":{"logCountLimit":{"maxCount":1}}})", &data, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.setting) SetSetting(tc.setting);
    if (std::string_view(tc.name) == "count limit reached") {
      ASSERT_TRUE(writer_->Write(c_, project_, RoleEntry(Entry::Announce::kChange, &data, nullptr)));
    }
    const size_t announced_before = Announced().size();
    EXPECT_FALSE(writer_->Write(c_, project_, RoleEntry(Entry::Announce::kChange, tc.data, nullptr)));
    EXPECT_EQ(StoredEntries().size(), tc.stored);
    EXPECT_EQ(Announced().size(), announced_before);
  }
}

// A store whose read-back fails, as when a record the entry names cannot be loaded.
class UnreadableLog : public Log {
 public:
  explicit UnreadableLog(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void Create(const ctx::Context& c, std::string_view project, entity::Row* row) const override {
    log_->Create(c, project, row);
  }
  std::optional<json::object> Get(const ctx::Context&, std::string_view, std::string_view) const override {
    throw std::runtime_error("warning service away");
  }
  json::object Document(const ctx::Context&, std::string_view, entity::Row) const override {
    throw std::runtime_error("warning service away");
  }

 private:
  std::shared_ptr<Log> log_;
};

TEST_F(WriterTest, AReadBackFailureKeepsTheEntryAndAnnouncesNothing) {
  const auto writer = NewWriter(db_, std::make_shared<UnreadableLog>(NewLog(db_)), broker_);
  const json::value data = json::Parse(R"({"name":"ops"})");
  const size_t announced_before = Announced().size();
  json::object built;
  Entry e = RoleEntry(Entry::Announce::kChange, &data, nullptr);
  e.built = &built;
  EXPECT_FALSE(writer->Write(c_, project_, e));
  const auto stored = StoredEntries();
  ASSERT_EQ(stored.size(), 1u) << "what was stored stays";
  EXPECT_EQ(stored.front().at("id"), built.at("id")) << "the domain gets the entry as built";
  EXPECT_EQ(Announced().size(), announced_before);
}

// The statements of one entry, from the SQL log of a client over the same file: a regression
// that adds a read or a write to every entry fails here.
TEST_F(WriterTest, AnEntryRunsItsFewStatements) {
  SetSetting(R"({"id":"s","log":{"logLevel":[{"name":"高","logType":{"角色修改":true}}]}})");
  const auto logged = LoggedClient();
  const json::value data = json::Parse(R"({"name":"ops"})");
  ASSERT_TRUE(writer_->Write(c_, project_, RoleEntry(Entry::Announce::kNone, &data, nullptr)))
      << "the first entry makes the table";
  const auto statements = [&](const Writer& writer, const Entry& entry) {
    return StatementsOf([&] { EXPECT_TRUE(writer.Write(c_, project_, entry)); });
  };
  struct Case {
    const char* name;
    const char* setting;  // null: as before
    Entry::Announce announce;
    std::vector<std::string> expected;  // the start of each statement
  };
  // The announced entry is built from the row just inserted: only its user is read.
  const std::vector<std::string> announced = {R"(SELECT "log","logSaveRule")", R"(INSERT INTO "log" ("id)",
                                              R"(SELECT * FROM "user" WH)"};
  const Case cases[] = {
      {"announced: settings, insert and the entry's user", nullptr, Entry::Announce::kChange, announced},
      {"deletion", nullptr, Entry::Announce::kDeletion, announced},
      {"not announced: no read-back", nullptr, Entry::Announce::kNone,
       {R"(SELECT "log","logSaveRule")", R"(INSERT INTO "log" ("id)"}},
      {"the first entry under a count limit counts the table once", R"({"id":"s","log":{"logCountLimit":{"maxCount":50}}})",
       Entry::Announce::kChange,
       {R"(SELECT "log","logSaveRule")", R"(SELECT count(*) FROM "l)", R"(INSERT INTO "log" ("id)",
        R"(SELECT * FROM "user" WH)"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.setting) SetSetting(tc.setting);
    // A new writer: its kept count starts empty.
    const auto writer = NewWriter(logged, NewLog(logged), broker_);
    std::vector<std::string> expected;
    for (const auto& e : tc.expected) expected.push_back(e.substr(0, 22));
    EXPECT_EQ(statements(*writer, RoleEntry(tc.announce, &data, nullptr)), expected);
  }
  logged->Close();
}

// The entries of a batch read the settings once and each acting user once, are stored in
// one transaction, and announce what single writes of the same entries announce.
TEST_F(WriterTest, ABatchReadsTheSettingsAndEachUserOnce) {
  SetSetting(R"({"id":"s","log":{"logLevel":[{"name":"高","logType":{"角色修改":true}}]}})");
  const auto& users = entity::UserSchema();
  std::vector<db::Record> bob{{users.ToEntity(json::object{{"id", "u2"}, {"name", "bob"}}), &users.Table()}};
  db_->Save(c_, project_, users.TableName(), &bob);
  const json::value data = json::Parse(R"({"name":"ops"})");
  const json::value old = json::Parse(R"({"name":"ops-old"})");
  ASSERT_TRUE(writer_->Write(c_, project_, RoleEntry(Entry::Announce::kNone, &data, nullptr)))
      << "the first entry makes the table";
  std::vector<Entry> entries = {RoleEntry(Entry::Announce::kChange, &data, &old),
                                RoleEntry(Entry::Announce::kChange, &data, nullptr),
                                RoleEntry(Entry::Announce::kDeletion, &old, nullptr),
                                RoleEntry(Entry::Announce::kNone, &data, nullptr)};
  entries[2].user_id = "u2";

  // Each entry's message as a single write announces it, without its own id and time.
  const auto without_own = [](json::object body) {
    body.erase("id");
    body.erase("time");
    return body;
  };
  std::vector<json::object> single;
  for (const Entry& e : entries) ASSERT_TRUE(writer_->Write(c_, project_, e));
  for (const auto& body : Announced()) single.push_back(without_own(body));
  ASSERT_EQ(single.size(), 3u);

  const auto logged = LoggedClient();
  const auto writer = NewWriter(logged, NewLog(logged), broker_);
  const size_t announced_before = Announced().size();
  const std::vector<std::string> statements = StatementsOf([&] {
    const auto batch = writer->Batch(c_, project_);
    for (const Entry& e : entries) EXPECT_TRUE(batch->Write(e));
  });
  const std::string settings = R"(SELECT "log","logSaveR)", insert = R"(INSERT INTO "log" ("id)",
                    user = R"(SELECT * FROM "user" W)";
  // The entries stored together, then read back (each user once) and announced.
  EXPECT_EQ(statements, (std::vector<std::string>{settings, insert, insert, insert, insert, user, user}));
  const auto announced = Announced();
  ASSERT_EQ(announced.size(), announced_before + 3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(without_own(announced[announced_before + i]), single[i]) << i;
  }
  EXPECT_EQ(announced.back().at("user").at("name"), "bob");
  EXPECT_EQ(StoredEntries().size(), 9u);
  logged->Close();
}

// A batch whose one transaction fails keeps nothing of it and stores each entry alone, as
// single writes do: into a project without its "log" table yet, the first entry makes it.
TEST_F(WriterTest, ABatchWhoseTransactionFailsStoresEachEntryAlone) {
  const json::value data = json::Parse(R"({"name":"ops"})");
  const size_t announced_before = Announced().size();
  {
    const auto batch = writer_->Batch(c_, project_);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(batch->Write(RoleEntry(Entry::Announce::kChange, &data, nullptr)));
    EXPECT_TRUE(StoredEntries().empty()) << "held until the batch finishes";
    batch->Finish();
    EXPECT_EQ(StoredEntries().size(), 3u);
  }
  EXPECT_EQ(Announced().size(), announced_before + 3);
  EXPECT_EQ(StoredEntries().size(), 3u) << "the batch's end stores nothing twice";
}

// A batch longer than one transaction takes stores each entry once, announced in order.
TEST_F(WriterTest, ABatchOfSeveralTransactionsStoresEachEntryOnce) {
  const json::value data = json::Parse(R"({"name":"ops"})");
  ASSERT_TRUE(writer_->Write(c_, project_, RoleEntry(Entry::Announce::kNone, &data, nullptr)));
  const size_t announced_before = Announced().size();
  constexpr int kEntries = 1001;  // two whole transactions and one entry
  std::vector<std::string> ids;
  {
    const auto batch = writer_->Batch(c_, project_);
    for (int i = 0; i < kEntries; ++i) {
      json::object built;
      Entry e = RoleEntry(i == kEntries - 1 ? Entry::Announce::kChange : Entry::Announce::kNone, &data, nullptr);
      e.built = &built;
      ASSERT_TRUE(batch->Write(e));
      ids.push_back(std::string(built.at("id").as_string()));
    }
  }
  std::set<std::string> stored;
  for (const auto& entry : StoredEntries()) stored.insert(std::string(entry.at("id").as_string()));
  EXPECT_EQ(stored.size(), kEntries + 1u);
  for (const auto& id : ids) EXPECT_TRUE(stored.contains(id)) << id;
  const auto announced = Announced();
  ASSERT_EQ(announced.size(), announced_before + 1);
  EXPECT_EQ(announced.back().at("id").as_string(), ids.back());
}

// The count limit counts the entries a batch holds: the entries past the limit are kept out
// though none of the held ones is stored yet. A batch left without Finish stores at its end.
TEST_F(WriterTest, ABatchKeepsToTheCountLimitWithItsHeldEntries) {
  const json::value data = json::Parse(R"({"name":"ops"})");
  ASSERT_TRUE(writer_->Write(c_, project_, RoleEntry(Entry::Announce::kNone, &data, nullptr)));
  SetSetting(R"({"id":"s","log":{"logCountLimit":{"maxCount":3}}})");
  const auto writer = NewWriter(db_, NewLog(db_), broker_);  // its count taken afresh
  std::vector<bool> answers;
  {
    const auto batch = writer->Batch(c_, project_);
    for (int i = 0; i < 4; ++i) answers.push_back(batch->Write(RoleEntry(Entry::Announce::kNone, &data, nullptr)));
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(StoredEntries().size(), 3u);
}

}  // namespace
}  // namespace oplog::logic
