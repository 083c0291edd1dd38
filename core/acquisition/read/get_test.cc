/*
 * Stores documents of several kinds and reads them back one at a time through Get, by kind name
 * and id. The tests compare the returned JSON text with the result value, and check which failures
 * get the common wrapper code and which keep the reading service's own. Models get separate tests,
 * because their feature columns are stored as texts and have to be decoded, kept or left out on
 * the way. Tests that need a model put it in themselves, since the fixture seeds none.
 */
#include <gtest/gtest.h>

#include "core/acquisition/acquisition_test_support.h"

namespace acquisition::testing {
namespace {

// Seeds one document for most kinds in the case table. No flow is stored: "flow f1" does not come
// from the data written here.
class GetTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    if (!client_) return;
    Put(entity::RoleSchema(), Doc(R"({"id":"r1","name":"operators"})"));
    Put(entity::DeptSchemaNoStruct(), Doc(R"({"id":"d1","name":"plant"})"));
    // The stored password is there so that a test can prove it does not reach the answer.
    Put(entity::UserSchemaNoStruct(), Doc(R"({"id":"u1","name":"ann","password":"secret-hash"})"));
    // This link is the sole source of the roles expected on the user; the user document names
    // none.
    PutLink(entity::UserRole(), {{"userId", "u1"}, {"roleId", "r1"}});
    Put(entity::CatalogSchema(), Doc(R"({"id":"c1","name":"lines"})"));
    Put(entity::SystemVariableSchema(), Doc(R"({"id":"v1","name":"shift","type":"string","value":"night"})"));
  }
};

// One loop covers the kinds whose answer is a plain document, comparing the id and one telling
// member of each.
TEST_P(GetTest, EveryKindAnswersItsDocumentAndFillsTheResult) {
  struct Case {
    const char* kind;
    const char* id;
    const char* member;  // a member the document holds
    const char* value;
  };
  const Case cases[] = {
      {"role", "r1", "name", "operators"}, {"user", "u1", "name", "ann"},      {"dept", "d1", "name", "plant"},
      {"flow", "f1", "name", "flow f1"},   {"catalog", "c1", "name", "lines"}, {"systemVariable", "v1", "value", "night"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind);
    json::value result;
    const std::string answer = acquire_->Get(c_, k.kind, project_, k.id, &result);
    const json::value read = json::Parse(answer);
    EXPECT_EQ(read.at("id"), json::value(k.id));
    EXPECT_EQ(read.at(k.member), json::value(k.value));
    EXPECT_EQ(result, read) << "the result value holds the answer decoded";
  }
  // Comparing the whole list also checks the number of calls: one role and one department were
  // read in the loop, so a second recorded read would fail here.
  EXPECT_EQ(roles_->acting_users, std::vector<std::string>{"root"}) << "roles are read as the root user";
  EXPECT_EQ(departments_->acting_users, std::vector<std::string>{"root"});
}

// The role id and the role document both come from joining the link with the stored role.
TEST_P(GetTest, UserAnswersNoPasswordButItsRoles) {
  const json::value user = json::Parse(acquire_->Get(c_, "user", project_, "u1", nullptr));
  EXPECT_FALSE(user.as_object().contains("password"));
  EXPECT_EQ(json::Marshal(user.at("rolesIds")), R"(["r1"])");
  EXPECT_EQ(user.at("roles").at(0).at("name"), json::value("operators"));
}

// Kind names are matched exactly, so "User" is not "user". The result starts with a marker,
// because an untouched value could not be told from a cleared one if it began empty.
TEST_P(GetTest, OtherKindNamesAnswerNothingAndLeaveTheResult) {
  for (const char* kind : {"User", "Role", "warning", ""}) {
    json::value result = json::object{{"kept", true}};
    EXPECT_EQ(acquire_->Get(c_, kind, project_, "u1", &result), "") << kind;
    EXPECT_EQ(result, (json::object{{"kept", true}})) << kind;
  }
}

// Flow, role and catalog failures come back under the wrapper code 120180001, while user and table
// failures keep 100030002. Callers that tell failures apart by code depend on this split.
TEST_P(GetTest, FailuresAreWrappedOrAnsweredAsTheyCome) {
  const Refusal flow = RefusalOf([&] { acquire_->Get(c_, "flow", project_, "", nullptr); });
  EXPECT_EQ(flow.code, 120180001);
  EXPECT_EQ(flow.status, 400);
  EXPECT_EQ(flow.text, "id为空") << "the platform client's text";

  EXPECT_EQ(RefusalOf([&] { acquire_->Get(c_, "role", project_, "gone", nullptr); }).code, 120180001);
  EXPECT_EQ(RefusalOf([&] { acquire_->Get(c_, "catalog", project_, "gone", nullptr); }).code, 120180001);
  EXPECT_EQ(RefusalOf([&] { acquire_->Get(c_, "user", project_, "gone", nullptr); }).code, 100030002)
      << "a missing user is the user read's own failure";
  EXPECT_EQ(RefusalOf([&] { acquire_->Get(c_, "table", project_, "gone", nullptr); }).code, 100030002);
}

TEST_P(GetTest, ModelIsShapedForTheCaches) {
  // The second argument sets the raw column texts: an empty one, a JSON object, plain text, and a
  // "warning" column that the function list does not name.
  PutModel(Doc(R"({"id":"m1","title":"Pumps","function":["device","computed","extra"],"order":0,
                  "schema":{"properties":{"p":{"type":"string"}}}})"),
           {{"device", ""}, {"computed", R"({"limit":5})"}, {"extra", "plain text"}, {"warning", R"({"on":true})"}});
  // Has no function list and an empty title, to show which empty members are dropped and which are
  // kept.
  PutModel(Doc(R"({"id":"m2","title":""})"));

  // The model cache passes no result value.
  const json::object m1 = json::Parse(acquire_->Get(c_, "table", project_, "m1", nullptr)).as_object();
  EXPECT_EQ(m1.at("device"), json::object()) << "an empty feature column reads as an empty object";
  EXPECT_EQ(m1.at("computed"), json::object({{"limit", 5}}));
  EXPECT_EQ(m1.at("extra"), json::value("plain text")) << "a feature text that is no JSON stays text";
  EXPECT_FALSE(m1.contains("warning")) << "a feature the list does not name is left out";
  EXPECT_EQ(json::Marshal(m1.at("function")), R"(["device","computed","extra"])");
  // ASSERT stops the test here, so the read of "order" below cannot throw on a missing member.
  ASSERT_TRUE(m1.contains("order")) << "an order of 0 stays";
  EXPECT_EQ(m1.at("order").to_number<double>(), 0);
  EXPECT_EQ(m1.at("title"), json::value("Pumps"));
  EXPECT_TRUE(m1.at("schema").is_object());

  json::value result;
  const json::object m2 = json::Parse(acquire_->Get(c_, "table", project_, "m2", &result)).as_object();
  EXPECT_FALSE(m2.contains("title")) << "an empty title is left out";
  EXPECT_EQ(m2.at("function"), json::array()) << "an empty feature list is a list";
  EXPECT_EQ(result, m2);
  // Goes through the members instead of naming time columns, so a zero time under any name is
  // caught.
  for (const auto& [key, v] : m2) {
    EXPECT_FALSE(v.is_string() && std::string_view(v.get_string()).starts_with("0001-01-01")) << key;
  }
}

// Valid JSON of the wrong shape is a failure, not an empty list. It carries neither of the codes
// checked for missing documents.
TEST_P(GetTest, ModelWhoseFeatureListIsNoListFails) {
  PutModel(Doc(R"({"id":"m1","title":"Pumps"})"), {{"function", R"({"device":1})"}});
  EXPECT_EQ(RefusalOf([&] { acquire_->Get(c_, "table", project_, "m1", nullptr); }).code, -1);
}

ACQUISITION_INSTANTIATE(GetTest);

}  // namespace
}  // namespace acquisition::testing
