/*
 * Checks the settings record through both of its schemas, typed and generic, which share one table
 * but differ in how they treat the account and login parts. Secrets are followed from the document
 * into the stored text and back, with the right key, another key and none. The remaining tests
 * cover what NULL, empty and missing values become in each direction, the field names carried by
 * errors, and the view in which the warning block is filled out.
 */
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class SettingTest : public kind_test::KindTest {
 protected:
  const CredentialKey key_{"test-credential-key"};
};

TEST_F(SettingTest, CredentialsAreStoredEncryptedAndReadInTheClear) {
  // One secret in each of the five parts that name one, all with distinct values, so a leak or a
  // mix-up between parts shows.
  const char* doc =
      R"({"id":"default","email":{"host":"smtp","port":25,"password":"mail-pw"},"wechat":{"appid":"a","secret":"wx-sec"},)"
      R"("wechatEE":{"secret":"ee-sec"},"dingtalk":{"appSecret":"dd-sec"},"sms":{"appKey":"k","appSecret":"sms-sec"}})";
  struct Member {
    const char* part;
    const char* member;
    const char* clear;
  };
  const Member members[] = {{"email", "password", "mail-pw"},  {"wechat", "secret", "wx-sec"},
                            {"wechatEE", "secret", "ee-sec"},  {"dingtalk", "appSecret", "dd-sec"},
                            {"sms", "appSecret", "sms-sec"}};
  // Both schemas must seal the same members, or a row written through the generic document would
  // hold secrets in the clear.
  for (const Schema* s : {&SettingSchema(), &SettingSchemaNoStruct()}) {
    Row row = s->ToEntity(Doc(doc), key_);
    json::object back = s->FromEntity(row, key_);
    for (const auto& m : members) {
      const std::string stored = row.Text(m.part);
      // The whole stored text is searched, not just the member, so a copy of the secret elsewhere
      // in the part would fail too.
      EXPECT_EQ(stored.find(m.clear), std::string::npos) << stored;
      const std::string secret(json::parse(stored).at(m.member).as_string());
      EXPECT_TRUE(StartsWith(secret, "$gcm$")) << secret;
      EXPECT_EQ(back.at(m.part).at(m.member).as_string(), m.clear);
    }
  }
  // Typed parts are stored in their declared order with every member.
  Row row = SettingSchema().ToEntity(Doc(R"({"loginLimit":{"type":"user"}})"));
  // count was missing from the input, yet it is stored as 0 and comes first, as LoginLimit
  // declares it.
  EXPECT_EQ(row.Text("loginLimit"), R"({"count":0,"type":"user"})");
}

TEST_F(SettingTest, CredentialEdges) {
  // A stored password without the "$gcm$" prefix is returned unchanged, even though a key is
  // given.
  Row legacy = SettingSchema().NewRow();
  legacy.Set("email", std::string(R"({"password":"plain-old"})"));
  EXPECT_EQ(SettingSchema().FromEntity(legacy, key_).at("email").at("password").as_string(), "plain-old");

  Row row = SettingSchema().ToEntity(Doc(R"({"email":{"password":"pw"}})"), key_);
  // Decrypting with a different key must fail with the field named, not return garbage.
  const CredentialKey another("another-key");
  EXPECT_TRUE(StartsWith(ErrorOf([&] { SettingSchema().FromEntity(row, another); }), "setting field email err, "));

  // Without a key a credential is refused rather than stored in the clear.
  EXPECT_EQ(ErrorOf([] { SettingSchema().ToEntity(Doc(R"({"email":{"password":"pw"}})")); }),
            "settingSchema field email err, credential key is not set");
  // Without a credential nothing needs the key.
  EXPECT_EQ(SettingSchema().ToEntity(Doc(R"({"email":{"host":"h"}})")).Text("email"),
            R"({"host":"h","port":0,"from":"","to":null,"password":""})");

  const CredentialKey k("k");
  const std::string a = k.Encrypt("same"), b = k.Encrypt("same");
  EXPECT_NE(a, b);  // a fresh nonce each time
  EXPECT_EQ(k.Decrypt(a), "same");
  std::string tampered = a;
  // Swapping to B when the character is already A guarantees that the text really changes. The
  // altered ciphertext must then be rejected, not decoded to other text.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_THROW(k.Decrypt(tampered), std::runtime_error);
}

TEST_F(SettingTest, PartsAndScalarsOnRead) {
  // Every column is NULL except errorLogin, so the checks below show what each schema makes of
  // missing parts.
  Row row = SettingSchema().NewRow();
  row.Set("errorLogin", std::string(R"({"count":3})"));
  json::object typed = SettingSchema().FromEntity(row);
  // The typed schema turns the NULL column into a full record of defaults.
  EXPECT_EQ(json::serialize(typed.at("email")), R"({"host":"","port":0,"from":"","to":null,"password":""})");
  EXPECT_EQ(typed.at("errorLogin").at("count").as_int64(), 3);
  EXPECT_EQ(json::serialize(typed.at("errorLogin").at("duration")), R"({"time":0,"count":null,"unit":null})");
  EXPECT_EQ(typed.at("safeRequest"), json::value(false));

  json::object generic = SettingSchemaNoStruct().FromEntity(row);
  // The generic object has no email key; it appears as null only once Marshal writes the text.
  EXPECT_FALSE(generic.contains("email"));
  std::string text = SettingSchemaNoStruct().Marshal(generic);
  EXPECT_NE(text.find(R"("email":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("safeRequest":false)"), std::string::npos) << text;

  Row written = SettingSchema().ToEntity(Doc(R"({"logo":"","propTag":"","safeRequest":false})"));
  // logo keeps its empty text while propTag turns the same input into NULL. onlineCheck is not in
  // the document at all and is still stored as false.
  EXPECT_EQ(written.Get("logo"), Value(std::string()));
  EXPECT_TRUE(written.IsNull("propTag"));
  EXPECT_EQ(written.Get("safeRequest"), Value(false));
  EXPECT_EQ(written.Get("onlineCheck"), Value(false));

  // A number given as text is refused and not converted. Errors on write start with settingSchema,
  // those on read with setting.
  EXPECT_TRUE(StartsWith(ErrorOf([] { SettingSchema().ToEntity(Doc(R"({"email":{"port":"25"}})")); }),
                         "settingSchema field email err, "));
  Row bad = SettingSchema().NewRow();
  // Not complete JSON, so reading fails. The message uses the name given to Err, MobileTheme, and
  // not the column name.
  bad.Set("mobileTheme", std::string("["));
  EXPECT_TRUE(StartsWith(ErrorOf([&] { SettingSchemaNoStruct().FromEntity(bad); }), "setting field MobileTheme err, "));
}

TEST_F(SettingTest, StructView) {
  // A settings row with a NULL warning still gives a full warning block, with false flags and null
  // lists.
  json::object view = SettingToStruct(SettingSchema().FromEntity(SettingSchema().NewRow()));
  EXPECT_EQ(view.at("warning").at("warningkind"), json::value());
  EXPECT_EQ(view.at("warning").at("warnTag"), json::value(false));

  json::object doc = Doc(R"({"warning":{"warningkind":[{"id":"k","alert":true}],"audio":"a.mp3"}})");
  view = SettingToStruct(doc);
  EXPECT_EQ(view.at("warning").at("warningkind").at(0).at("alert"), json::value(true));
  EXPECT_TRUE(StartsWith(ErrorOf([] { SettingToStruct(Doc(R"({"warning":{"audio":1}})")); }),
                         "unable to unmarshal into dst: "));
  EXPECT_EQ(SettingSchema().TableName(), "setting");
  EXPECT_EQ(SettingSchema().Table().FindColumn("rectption_login_next_page_hangtime")->type, ColumnType::kInt64);
}

}  // namespace
}  // namespace entity
