// The settings writes and reads over the real store, on every engine.
#include <gtest/gtest.h>

#include "core/setting/document/dependency.h"
#include "core/setting/logic_impl.h"
#include "core/setting/document/warning_kinds.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/servers.h"
#include "lib/util/loose_values.h"
#include "lib/testing/refusals.h"

namespace setting::logic {
namespace {

using ::testing_support::Doc;

// Runs the reads and writes over one real store. Without a client from the base fixture nothing is
// built, so the store never wraps a null client.
class SettingLogicTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    key_ = std::make_shared<entity::CredentialKey>("settings-test-key");
    store_ = store::NewSetting(client_, key_);
    dependency_ = std::make_shared<DependencyHolder>();
    Build("");
  }
  // Can be called again in the middle of a test: the store and the dependency holder are kept, so
  // stored rows survive while the reads take the new list text. The writes get a null cache, so
  // DropCache returns before any cache delete.
  void Build(std::string warningkind) {
    reads_ = std::make_shared<Reads>(store_, dependency_, std::move(warningkind));
    writes_ = std::make_shared<Writes>(store_, nullptr);
  }
  // Goes through Reads, not straight to the store, so a call may also write merged warning kinds
  // back to the row.
  json::object Full() { return reads_->Query(c_, project_, {}, Secrets::kClear).doc; }
  // The stored row's column as the engine holds it.
  std::string Column(const std::string& column) {
    // Bypasses the store and its conversion, so a credential shows up here encrypted, as it lies
    // in the row. EXPECT does not stop the test, hence the check for no rows before the first is
    // read.
    db::Holder h;
    client_->FindFilter(c_, project_, "setting", {}, &h);
    EXPECT_EQ(h.rows.size(), 1u);
    return h.rows.empty() ? "" : h.rows[0].Text(column);
  }

  ctx::Context c_;
  std::shared_ptr<entity::CredentialKey> key_;
  std::shared_ptr<store::Setting> store_;
  std::shared_ptr<DependencyHolder> dependency_;
  std::shared_ptr<Reads> reads_;
  std::shared_ptr<Writes> writes_;
};

TEST_P(SettingLogicTest, CreateReplacesUnderTheStoredId) {
  const json::object first = writes_->Create(c_, project_, Doc(R"({"name":"p","onlineCheck":true,"layout":"a",
      "warning":{"warningkind":[]}})"));
  const std::string id(first.at("id").as_string());
  EXPECT_EQ(id.size(), 24u);

  // The given "other" loses to the stored id: Create overwrites it before Put deletes the old row
  // and inserts the new one, which is why onlineCheck falls back to false.
  const json::object second = writes_->Create(c_, project_, Doc(R"({"id":"other","name":"q","layout":"b"})"));
  EXPECT_EQ(second.at("id"), json::value(id)) << "the stored id answers, whatever the body named";
  const json::object doc = Full();
  EXPECT_EQ(doc.at("id"), json::value(id));
  EXPECT_EQ(doc.at("layout"), "b");
  EXPECT_EQ(doc.at("onlineCheck"), false) << "a replace writes what it is given, nothing merged";
  EXPECT_FALSE(doc.at("warning").is_object() && doc.at("warning").as_object().contains("warningkind"))
      << "no warning settings: later reads merge no kinds";
  EXPECT_EQ(Column("id"), id);
}

TEST_P(SettingLogicTest, UpdateMergesPatches) {
  struct Case {
    const char* name;
    const char* patch;
    const char* key;
    const char* expected;  // the key's JSON after the patch; "absent": not in the document
  } cases[] = {
      {"a text keeps the flags", R"({"layout":"x"})", "layout", R"("x")"},
      {"flags not named stay", R"({"layout":"x"})", "onlineCheck", "true"},
      {"a named flag is written", R"({"safeRequest":false})", "safeRequest", "false"},
      {"null clears a column", R"({"logo":null,"theme":{"a":1}})", "logo", "absent"},
      {"a document replaces the stored one", R"({"logo":null,"theme":{"a":1}})", "theme", R"({"a":1})"},
      {"an empty text is not written", R"({"layout":""})", "layout", R"("stored")"},
      {"a dotted key replaces the whole part", R"({"theme.color":"red"})", "theme", R"({"color":"red"})"},
  };
  for (const auto& k : cases) {
    // Create replaces the whole row, so each case starts from the same document whatever the case
    // before it left behind.
    writes_->Create(c_, project_, Doc(R"({"name":"p","layout":"stored","logo":"l.png","onlineCheck":true,
        "safeRequest":true,"theme":{"color":"blue","font":"x"}})"));
    json::object patch = Doc(k.patch);
    // Update takes top-level keys as column names and splits no dots, so dotted keys are nested
    // first: "theme.color" becomes {"theme":{"color":"red"}}. That object overwrites the theme
    // column, and the stored font "x" is gone.
    util::loose::NestingUpdateMerge(&patch);
    writes_->Update(c_, project_, patch);
    const json::object doc = Full();
    const json::value* v = doc.if_contains(k.key);
    if (std::string_view(k.expected) == "absent") {
      // A cleared column may be left out of the document, be null or be an empty text; the three
      // count alike.
      EXPECT_TRUE(!v || v->is_null() || v->as_string().empty()) << k.name;
    } else {
      ASSERT_NE(v, nullptr) << k.name;
      EXPECT_EQ(*v, json::Parse(k.expected)) << k.name;
    }
  }
}

TEST_P(SettingLogicTest, UpdateWithoutDocumentStoresThePatch) {
  // No row exists, so Update hands the values to Create without the null logo; the null still has
  // to name a column that can be cleared.
  writes_->Update(c_, project_, Doc(R"({"layout":"x","logo":null})"));
  EXPECT_EQ(Full().at("layout"), "x");
  EXPECT_EQ(Column("layout"), "x");
}

TEST_P(SettingLogicTest, NullKeyNamingNoColumnWritesNothing) {
  writes_->Create(c_, project_, Doc(R"({"name":"p","layout":"a"})"));
  // The three null keys name no column, a column that must not be cleared, and a text with quotes
  // that again matches no column. Each patch also sets layout to "b": ClearedKeys throws before
  // the first write, so even this valid key is not stored.
  for (const char* patch : {R"({"layout":"b","nothing":null})", R"({"layout":"b","name":null})",
                            R"({"layout":"b","x\" = 1; --":null})"}) {
    try {
      writes_->Update(c_, project_, Doc(patch));
      ADD_FAILURE() << patch << ": no error";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), 400) << patch;
    }
    EXPECT_EQ(Column("layout"), "a") << patch;
  }
}

TEST_P(SettingLogicTest, WarningKindsMerge) {
  // The list registration writes: six built-in kinds, the sixth under another name.
  const json::array seeded = ReferenceWarningKinds("");
  json::array stored;
  // Seven entries are stored, the one at index 5 renamed. The read below gives eight, so the merge
  // appends one at index 7 and leaves the renamed one in place.
  for (size_t i = 0; i < 7; ++i) {
    json::object kind = seeded[i].as_object();
    if (i == 5) kind["name"] = "常规表数据报警";
    stored.push_back(kind);
  }
  writes_->Create(c_, project_, json::object{{"name", "p"}, {"warning", json::object{{"warningkind", stored}}}});
  auto list = Full().at("warning").at("warningkind").as_array();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[5].at("name"), "常规表数据报警") << "entries there are never changed";
  EXPECT_EQ(list[7].at("name"), "工作表数据报警");
  EXPECT_EQ(list[7].at("id"), "1z875xn8-2237-4544-7770-4kix918vb342");
  EXPECT_NE(Column("warning").find("工作表数据报警"), std::string::npos) << "the merge is written back";
  EXPECT_EQ(Full().at("warning").at("warningkind").as_array().size(), 8u) << "and made once";

  // Configured lists.
  writes_->Create(c_, project_, Doc(R"({"name":"p","warning":{"warningkind":[]}})"));
  Build("[]");
  EXPECT_TRUE(Full().at("warning").at("warningkind").as_array().empty());
  // Build itself accepts the text; the error comes out of the read.
  Build("not json");
  EXPECT_ANY_THROW(Full());
  // A "warningkind" that is no list is answered as stored and never written.
  for (const char* warning : {R"({"warningkind":{"a":1}})", R"({"warningkind":null})", R"({"audio":"a"})"}) {
    // Needed again in the loop's first round, because the reads built from "not json" throw.
    Build("");
    writes_->Create(c_, project_, json::object{{"name", "p"}, {"warning", json::Parse(warning)}});
    const std::string before = Column("warning");
    Full();
    EXPECT_EQ(Column("warning"), before) << warning;
  }
}

TEST_P(SettingLogicTest, ReadsAnswerCountsPublicPartAndDependencies) {
  writes_->Create(c_, project_, Doc(R"({"name":"p","layout":"a","loadingImage":"i.png",
      "userExpand":{"form":[1],"needExamine":true},"email":{"host":"h"},"sms":{"appKey":"k"},"warning":{}})"));
  EXPECT_TRUE(Full().at("dependencies").is_null()) << "none fetched yet";

  // A filter that matches nothing is answered with an empty document, not an error. The store
  // counts matches when the option sets "withCount", which the second query does to get 1.
  const Found none = reads_->Query(c_, project_, db::QueryOption::FromJson(json::Parse(R"({"filter":{"name":"none"}})")),
                                   Secrets::kClear);
  EXPECT_EQ(none.count, 0);
  EXPECT_TRUE(none.doc.empty());
  EXPECT_EQ(reads_->Query(c_, project_, db::QueryOption::FromJson(json::Parse(R"({"withCount":true})")),
                          Secrets::kClear).count, 1);

  // The reads share this holder, so the new document shows at once, with no call to Build.
  dependency_->Set(Doc(R"({"server":[{"name":"warning"}]})"));
  const json::object part = reads_->QuerySafe(c_, project_, {}).doc;
  // userExpand is cut down rather than hidden: the stored form [1] comes back as an empty list,
  // while needExamine keeps its value true.
  EXPECT_EQ(part.at("userExpand"), json::Parse(R"({"form":[],"listFields":[],"properties":{},"required":[],
      "needExamine":true})"));
  for (const char* hidden : {"loadingImage", "warning", "email", "sms", "id", "logSaveRule"}) {
    EXPECT_FALSE(part.contains(hidden)) << hidden;
  }
  EXPECT_EQ(part.at("layout"), "a");
  EXPECT_EQ(part.at("dependencies"), json::Parse(R"({"server":[{"name":"warning"}]})"));
  EXPECT_EQ(Full().at("dependencies"), part.at("dependencies"));
}

TEST_P(SettingLogicTest, SecretsAreStoredEncryptedAndMasked) {
  // The credentials sit at different depths and spellings: a plain password, "Password" with a
  // capital, and a token in an object inside a list.
  writes_->Create(c_, project_, Doc(R"({"name":"p","email":{"host":"h","password":"mail-pw"},
      "sms":{"appKey":"k","appSecret":"sms-secret"},
      "ftpSettings":{"host":"f","Password":"ftp-pw","nested":[{"token":"ftp-token"}]},
      "gisSettings":{"secretKey":"gis-key","tileUrl":"u"}})"));
  db::Holder h;
  client_->FindFilter(c_, project_, "setting", {}, &h);
  ASSERT_EQ(h.rows.size(), 1u);
  std::string stored;
  // Joins the text columns so that a secret left in clear in one of them is found, whichever
  // column it landed in.
  for (const auto& [column, value] : h.rows[0].values) {
    if (const auto* text = std::get_if<std::string>(&value)) stored += *text;
  }
  for (const char* secret : {"mail-pw", "sms-secret", "ftp-pw", "ftp-token", "gis-key"}) {
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " stored in clear";
  }

  const json::object clear = reads_->Query(c_, project_, {}, Secrets::kClear).doc;
  EXPECT_EQ(clear.at("email").at("password"), "mail-pw");
  EXPECT_EQ(clear.at("ftpSettings").at("nested").at(0).at("token"), "ftp-token");
  const json::object masked = reads_->Query(c_, project_, {}, Secrets::kMasked).doc;
  EXPECT_EQ(masked.at("email").at("password"), "******");
  EXPECT_EQ(masked.at("sms").at("appSecret"), "******");
  EXPECT_EQ(masked.at("ftpSettings").at("Password"), "******");
  EXPECT_EQ(masked.at("ftpSettings").at("nested").at(0).at("token"), "******");
  EXPECT_EQ(masked.at("gisSettings").at("secretKey"), "******");
  EXPECT_EQ(masked.at("gisSettings").at("tileUrl"), "u");
  EXPECT_EQ(masked.at("email").at("host"), "h");

  // The rows read of login and the log decrypts them too.
  const auto rows = store_->Query(c_, project_, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("sms").at("appSecret"), "sms-secret");
}

// Repeats each test above for SQLite, PostgreSQL and MySQL, so a difference between engines shows
// up under that engine's name.
INSTANTIATE_TEST_SUITE_P(Engines, SettingLogicTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace setting::logic
