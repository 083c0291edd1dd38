// OAuth client applications on SQLite and PostgreSQL: drawn credentials (36 characters,
// distinct, the secret stored encrypted), kept on a creation that gives them and on a
// change, new on every replace; no secret in a list; the name refusals; the writes of an
// id no application has.
#include <gtest/gtest.h>


#include "core/oauth_app/logic_impl.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/pattern.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace oauth_app::logic {
namespace {

using ::testing_support::Doc;

db::QueryOption Option(std::string_view text) { return db::QueryOption::FromJson(json::Parse(text)); }

// Gives {0, ""} when the call returns normally, so a case that expects a code fails if nothing was
// refused. Exceptions of other types pass through and fail the test.
std::pair<int64_t, std::string> Refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const errors::ResponseError& e) {
    return {e.code(), e.field()};
  }
  return {0, ""};
}

class OauthAppTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without a client there is no store to build, and apps_ stays null.
    if (!client_) return;
    auto key = std::make_shared<const entity::CredentialKey>("test-credential-key");
    apps_ = std::make_shared<OauthApp>(std::make_shared<store::OauthApp>(client_, key));
  }

  std::string Add(std::string_view text) {
    json::object doc = Doc(text);
    // Create writes the new id into the document it is given, which is why doc is a named variable
    // and is read after the call.
    apps_->Create(c_, project_, doc);
    return std::string(doc.at("id").as_string());
  }

  // The stored client secret, as the table holds it.
  std::string StoredSecret(const std::string& id) {
    // Reads through the client, past the store, so the test sees the column as written and not the
    // value Get answers.
    entity::Row row;
    client_->FindByID(c_, project_, "oauth_app", id, &row, &entity::OauthAppSchema().Table());
    return row.Text("clientsecret");
  }

  std::shared_ptr<OauthApp> apps_;
};

// The steps build on one another: three apps are added along the way, and the list checks at the
// end count on exactly those three.
TEST_P(OauthAppTest, Credentials) {
  // 8+4+4+4+12 hex digits and four hyphens make 36 characters, the length checked further down for
  // the secret drawn alone.
  const std::string layout = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
  const std::string drawn = Add(R"({"name":"erp"})");
  json::object app = apps_->Get(c_, project_, drawn);
  const std::string id(app.at("clientid").as_string()), secret(app.at("clientsecret").as_string());
  EXPECT_TRUE(testing_support::FullMatch(id, layout)) << id;
  EXPECT_TRUE(testing_support::FullMatch(secret, layout)) << secret;
  EXPECT_NE(id, secret);
  EXPECT_TRUE(StoredSecret(drawn).starts_with("$gcm$")) << "the secret is stored encrypted";

  const std::string given = Add(R"({"name":"mes","clientid":"cid","clientsecret":"csecret"})");
  EXPECT_EQ(apps_->Get(c_, project_, given).at("clientsecret"), "csecret");
  // Only the id is given here, which shows that each credential is filled in on its own.
  const std::string half = Add(R"({"name":"wms","clientid":"cid2"})");
  app = apps_->Get(c_, project_, half);
  EXPECT_EQ(app.at("clientid"), "cid2");
  EXPECT_EQ(app.at("clientsecret").as_string().size(), 36u);

  // A change keeps them, a replace draws new ones whatever the body holds.
  apps_->Update(c_, project_, given, Doc(R"({"domain":"https://mes.example"})"));
  EXPECT_EQ(apps_->Get(c_, project_, given).at("clientsecret"), "csecret");
  // The body repeats the very values already stored, so a difference afterwards can only come from
  // a new draw.
  apps_->Replace(c_, project_, given, Doc(R"({"name":"mes","clientid":"cid","clientsecret":"csecret"})"));
  app = apps_->Get(c_, project_, given);
  EXPECT_NE(app.at("clientid"), "cid");
  EXPECT_NE(app.at("clientsecret"), "csecret");
  EXPECT_FALSE(app.contains("domain")) << "a replace writes every column";

  // No list carries the secret, whatever it projects; a query naming it is refused.
  Page plain = apps_->Query(c_, project_, Option(R"({"withCount":true})"));
  // An ASSERT, because the lines below index docs[0] and must not run on an empty list.
  ASSERT_EQ(plain.docs.size(), 3u);
  EXPECT_EQ(plain.count, 3);
  EXPECT_FALSE(plain.docs[0].contains("clientid"));
  Page with_id = apps_->Query(c_, project_, Option(R"({"project":{"clientid":1}})"));
  EXPECT_TRUE(with_id.docs[0].contains("clientid"));
  for (const auto& d : with_id.docs) EXPECT_FALSE(d.contains("clientsecret"));
  for (const char* option : {R"({"project":{"clientsecret":1}})", R"({"filter":{"clientsecret":"csecret"}})",
                             R"({"sort":{"clientsecret":1}})"}) {
    // The refusal comes from parsing the option text; no query reaches the apps.
    EXPECT_EQ(Refusal([&] { Option(option); }).first, 400) << option;
  }
}

// Works on two apps: "erp" is the one being changed, "mes" holds the name that is already taken.
TEST_P(OauthAppTest, Refusals) {
  const std::string erp = Add(R"({"name":"erp"})");
  Add(R"({"name":"mes"})");
  struct Case {
    const char* what;
    std::function<void()> call;
    int64_t code;
    const char* field;
  };
  // The cases run in order against the same two rows. Name refusals report the field "name", while
  // those for an unknown id report no field. The replace case shows that replacing an unknown id
  // does not create it.
  const Case cases[] = {
      {"no name", [&] { Add(R"({"domain":"d"})"); }, 120010002, "name"},
      {"blank name", [&] { Add(R"({"name":"   "})"); }, 120010002, "name"},
      {"taken name", [&] { Add(R"({"name":"mes"})"); }, 120010003, "name"},
      {"change to a taken name", [&] { apps_->Update(c_, project_, erp, Doc(R"({"name":"mes"})")); }, 120010003, "name"},
      {"change of an unknown id", [&] { apps_->Update(c_, project_, "nope", Doc(R"({"domain":"d"})")); }, 100030002, ""},
      {"replace of an unknown id", [&] { apps_->Replace(c_, project_, "nope", Doc(R"({"name":"x"})")); }, 100030002, ""},
      {"delete of an unknown id", [&] { apps_->Delete(c_, project_, "nope"); }, 100030002, ""},
  };
  for (const auto& k : cases) {
    // Puts the case's label into any failure message, since all the cases share the same two
    // checks.
    SCOPED_TRACE(k.what);
    const auto [code, field] = Refusal(k.call);
    EXPECT_EQ(code, k.code);
    EXPECT_EQ(field, k.field);
  }
  apps_->Update(c_, project_, erp, Doc(R"({"name":"erp"})"));  // its own name passes
  EXPECT_EQ(apps_->Get(c_, project_, "nope"), json::object());
  // Still the two apps from the start: no refused creation or replace left a row behind.
  EXPECT_EQ(apps_->Query(c_, project_, {}).docs.size(), 2u);
}

// Runs each test once per engine, so both must give the same codes and the same stored form.
INSTANTIATE_TEST_SUITE_P(Engines, OauthAppTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace oauth_app::logic
