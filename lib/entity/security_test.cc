/*
 * Checks the refused-call, safe zone and OAuth app schemas by turning documents into rows with
 * ToEntity and rows back into documents with FromEntity. The row in between is inspected too,
 * since NULL columns and encrypted secrets show up there and not in the document. Failing input is
 * matched by the start of its message, and table descriptions are checked for index order and
 * nullability.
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

class SecurityTest : public kind_test::KindTest {
 protected:
  const CredentialKey key_{"oauth-key"};
};

TEST_F(SecurityTest, RefusedCallTimesAndUser) {
  // The time carries no zone, so it is taken as local time and comes back with the +08:00 offset.
  // The empty url becomes NULL.
  Row row = APIPermissionSchema().ToEntity(Doc(R"({"id":"a1","time":"2024-05-01 08:00:00","user":{"id":"u1"},"url":""})"));
  EXPECT_EQ(APIPermissionSchema().FromEntity(row).at("time").as_string(), "2024-05-01T08:00:00+08:00");
  EXPECT_TRUE(row.IsNull("url"));

  // The parser's own message, with no field pattern around it.
  const std::string err = ErrorOf([] { APIPermissionSchema().ToEntity(Doc(R"({"time":"2024-05-01T08:00"})")); });
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(StartsWith(err, "apimermission"));

  json::object doc = APIPermissionSchema().FromEntity(row);
  EXPECT_EQ(json::serialize(doc.at("user")), R"({"id":"u1"})");
  // A related row that cannot be decoded fails the whole parent document, and the parent's field
  // name is put in front of the cause.
  Row bad = UserSchema().NewRow();
  bad.Set("extra", std::string("1"));
  row.SetRelated("user", bad);
  EXPECT_TRUE(StartsWith(ErrorOf([&] { APIPermissionSchema().FromEntity(row); }), "apimermission field user err, "));
  EXPECT_EQ(ErrorOf([] { APIPermissionSchema().FromEntity(nullptr); }), "apimermission is nil");

  const TableDesc& t = APIPermissionSchema().Table();
  EXPECT_TRUE(t.FindIndex("idx_time")->columns.front().descending);
  EXPECT_EQ(t.FindIndex("idx_user")->columns.front().name, "user");
  EXPECT_EQ(t.IndexesOf("user").size(), 1u);
  EXPECT_TRUE(t.FindColumn("time")->not_null);
}

TEST_F(SecurityTest, SafeZoneAndOauthApp) {
  EXPECT_EQ(kind_test::RoundTrip(SafeZoneSchema(), R"({"id":"z","name":"低"})"), R"({"id":"z","name":"低"})");
  EXPECT_TRUE(SafeZoneSchema().ToEntity(Doc(R"({"id":"z"})")).IsNull("num"));
  // Zero is a real value here and must not be dropped as if it were missing.
  EXPECT_EQ(kind_test::RoundTrip(SafeZoneSchema(), R"({"num":0})"), R"({"num":0})");

  EXPECT_TRUE(OauthAppSchema().ToEntity(Doc(R"({"clientsecret":""})"), key_).IsNull("clientsecret"));
  Row app = OauthAppSchema().ToEntity(Doc(R"({"id":"o","clientid":"c","clientsecret":"s3cret"})"), key_);
  // The prefix marks a sealed value. The text set by hand below has no prefix and is returned as
  // it stands, so rows from before encryption still read.
  EXPECT_TRUE(StartsWith(app.Text("clientsecret"), "$gcm$"));
  EXPECT_EQ(OauthAppSchema().FromEntity(app, key_).at("clientsecret").as_string(), "s3cret");
  app.Set("clientsecret", std::string("legacy-clear"));
  EXPECT_EQ(OauthAppSchema().FromEntity(app, key_).at("clientsecret").as_string(), "legacy-clear");
  EXPECT_EQ(OauthAppSchema().TableName(), "oauth_app");
  EXPECT_EQ(SafeZoneSchema().TableName(), "safezone");
  EXPECT_EQ(ErrorOf([] { OauthAppSchema().FromEntity(nullptr); }), "oauthApp is nil");
}

}  // namespace
}  // namespace entity
