// Custom user properties: the column descriptions of their definitions, the conversions
// and refusals of a user's values, uniqueness among the stored users, and the department
// memberships as ids.
#include <gtest/gtest.h>

#include "core/user/store/store_test_support.h"

namespace user {
namespace {

using testing::CodeOf;
using testing::Doc;

TEST(CustomUserProp, DescribesTheDefinitions) {
  // "pick" has both a select type and a relation to show which one wins, "odd" names a target
  // outside the known relations, and "untyped" must be dropped.
  const json::object expand = Doc(R"({"properties":{
    "dept":{"type":"array","relateTo":"Department"},
    "alarm":{"type":"object","relateTo":"Warning"},
    "odd":{"type":"object","relateTo":"Gadget"},
    "rel":{"type":"array","relate":{"id":"m1","fields":[{"key":"a"},{"key":"b"}]}},
    "pick":{"type":"array","fieldType":"select","relateTo":"User","enum1":[1,"x"],"enum_title1":["one","ex"]},
    "size":{"type":"number","dbType":"Int","unique":true,"need":true},
    "born":{"type":"string","format":"custom","layout":"2006/01/02"},
    "named":{"type":"string","key":"alias"},
    "untyped":{"unique":true}}})");
  const auto cols = store::CustomFields::GetCustomUserProp(expand);
  struct Case {
    const char* key;
    // Only the members listed here are compared, so defaults that a case does not mention go
    // unchecked.
    const char* want;  // the members that matter, as JSON
  };
  const Case cases[] = {
      {"dept", R"({"relateTo":"dept","fieldType":"department","relateName":"name"})"},
      {"alarm", R"({"relateTo":"warning","fieldType":"warning","relateName":"desc"})"},
      {"odd", R"({"relateTo":"","fieldType":"gadget","relateName":""})"},
      {"rel", R"({"relateTo":"m1","fieldType":"m1","relateField":"b","relateName":"a"})"},
      {"pick", R"({"fieldType":"select","relateTo":"","enum1":["1","x"],"enum_title1":["one","ex"]})"},
      {"size", R"({"dbType":"Int","unique":true,"required":true})"},
      {"born", R"({"format":"custom","layout":"2006/01/02"})"},
      {"alias", R"({"name":"named","type":"string"})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.key);
    auto it = cols.find(tc.key);
    // ASSERT rather than EXPECT, because the next line dereferences the iterator.
    ASSERT_NE(it, cols.end());
    for (const auto& [k, v] : Doc(tc.want)) EXPECT_EQ(it->second.at(k), v) << k << " in " << json::Marshal(it->second);
  }
  // Nine definitions go in and eight descriptions come out.
  EXPECT_EQ(cols.size(), std::size(cases)) << "no description without a text type";
  EXPECT_TRUE(store::CustomFields::GetCustomUserProp(Doc("{}")).empty());
}

class CustomCheckTest : public testing::UserStoreTest {};

TEST_P(CustomCheckTest, ConvertsAndRefusesValues) {
  // One definition for each kind of conversion. None is unique, so no case here depends on stored
  // users, and the id "me" passed below has no effect.
  const json::object expand = Doc(R"({"properties":{
    "rel":{"type":"array","relateTo":"User"},
    "one":{"type":"object","relate":{"id":"m1"}},
    "whole":{"type":"number","dbType":"Int"},
    "real":{"type":"number"},
    "day":{"type":"string","format":"date"},
    "stamp":{"type":"string","format":"datetime"},
    "own":{"type":"string","format":"custom","layout":"2006/01/02"},
    "sel":{"type":"string","config":"选择器"}}})");
  struct Case {
    const char* name;
    const char* value;  // {"key": value}
    int64_t code;
    // With code 0, a null here means that the result must be a time text; with any other code it
    // is not looked at.
    const char* want;  // the converted value, when accepted
  };
  // Several cases come in pairs that mark a boundary: the number 7.9 is cut to 7 but the text
  // "7.9" is refused, and a date may carry a time but not one-digit parts.
  const Case cases[] = {
      {"relation list", R"({"rel":[{"id":"u1"},"u2"]})", 0, R"(["u1","u2"])"},
      {"relation object", R"({"one":{"id":"r1"}})", 0, R"("r1")"},
      {"relation without id", R"({"one":{"name":"x"}})", 120210014, nullptr},
      {"whole from text", R"({"whole":"12"})", 0, "12"},
      {"whole cut toward zero", R"({"whole":7.9})", 0, "7"},
      {"whole from a decimal text", R"({"whole":"7.9"})", 120210013, nullptr},
      {"whole from a flag", R"({"whole":true})", 120210013, nullptr},
      {"real from text", R"({"real":"12.5"})", 0, "12.5"},
      {"real from letters", R"({"real":"abc"})", 120210012, nullptr},
      {"date", R"({"day":"2024-03-05"})", 0, nullptr},
      {"date with a time", R"({"day":"2024-03-05 10:00:00"})", 0, nullptr},
      {"date with one-digit parts", R"({"day":"2024-3-5"})", 120050006, nullptr},
      {"date-time", R"({"stamp":"2024-03-05 10:11:12"})", 0, nullptr},
      {"own layout", R"({"own":"2024/03/05"})", 0, nullptr},
      {"own layout mismatch", R"({"own":"05.03.2024"})", 120050006, nullptr},
      {"selector number", R"({"sel":3.7})", 0, R"("3")"},
      {"selector text stays", R"({"sel":"x"})", 0, R"("x")"},
      {"selector flag stays", R"({"sel":true})", 0, "true"},
      {"null is left alone", R"({"whole":null})", 0, "null"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    json::object custom = Doc(tc.value);
    // Every case holds exactly one member, so the first key is the one under test.
    const std::string key(custom.begin()->key());
    EXPECT_EQ(CodeOf([&] { store_->custom().CheckUserCustomProperty(c_, project_, expand, &custom, "me"); }), tc.code);
    if (tc.code == 0 && tc.want) { EXPECT_EQ(json::Marshal(custom.at(key)), tc.want); }
    if (tc.code == 0 && !tc.want) {
      // The exact text depends on the local zone of the machine, so the test looks only for the
      // "T" that RFC 3339 puts between date and time.
      EXPECT_NE(json::Marshal(custom.at(key)).find("T"), std::string::npos) << "a time: " << custom.at(key);
    }
  }
}

TEST_P(CustomCheckTest, UniqueValuesCompareByValue) {
  // One field for each way of comparing: by number, by instant and by plain text.
  const json::object expand = Doc(R"({"properties":{
    "badge":{"type":"number","dbType":"Int","unique":true,"title":"工号"},
    "since":{"type":"string","format":"date","unique":true},
    "code":{"type":"string","unique":true}}})");
  // Stored values read back as JSON: numbers as doubles, times as RFC 3339 text.
  json::object held{{"badge", 7}, {"code", "A"}};
  // Run as "other", the user whose row is written below, so that `held` gets the converted form a
  // stored value would have.
  store_->custom().CheckUserCustomProperty(c_, project_, expand, &held, "other");
  held["since"] = json::Parse(R"("2024-03-05")");
  // Turns the new date into RFC 3339 text. The badge and code pass through a second time and keep
  // their values.
  store_->custom().CheckUserCustomProperty(c_, project_, expand, &held, "other");
  entity::Row other = UserRow(R"({"id":"other","name":"o","password":"x"})");
  // The column takes the custom values as one JSON text.
  other.Set("custom", json::Marshal(held));
  store_->writes().CreateWrap(c_, project_, &other, {}, {});
  struct Case {
    const char* value;
    const char* id;
    int64_t code;
  };
  // "7" and 7.0 both become the number 7 and collide with the stored badge, and the same date
  // becomes the same instant. The code "A" is refused for "me" but not for "other", whose own row
  // is left out, and null is never compared.
  const Case cases[] = {
      {R"({"badge":"7"})", "me", 120010008},
      {R"({"badge":7.0})", "me", 120010008},
      {R"({"badge":8})", "me", 0},
      {R"({"since":"2024-03-05"})", "me", 120010008},
      {R"({"since":"2024-03-06"})", "me", 0},
      {R"({"code":"A"})", "other", 0},
      {R"({"code":"A"})", "me", 120010008},
      {R"({"code":null})", "me", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.value) + " as " + tc.id);
    json::object custom = Doc(tc.value);
    EXPECT_EQ(CodeOf([&] { store_->custom().CheckUserCustomProperty(c_, project_, expand, &custom, tc.id); }), tc.code);
  }
}

TEST(AddFormatedList, MembershipsBecomeIds) {
  const std::vector<json::object> tables{Doc(R"({"id":"org"})"), Doc(R"({"id":"team"})"), Doc(R"({"id":"x"})")};
  // "org" mixes an object and a plain id, "team" is null and "x" is absent. The null becomes an
  // empty text, and no member is added for "x".
  json::object doc = Doc(R"({"org":[{"id":"o1"},"o2"],"team":null,"name":"n"})");
  store::CustomFields::AddFormatedList(&doc, tables);
  EXPECT_EQ(json::Marshal(doc), R"({"name":"n","org":["o1","o2"],"team":""})");
  // A flag is neither an id nor an object with one, so the conversion throws and AddFormatedList
  // lets the error through.
  json::object bad = Doc(R"({"org":[true]})");
  EXPECT_ANY_THROW(store::CustomFields::AddFormatedList(&bad, tables));
}

// The CustomCheckTest cases read and write users, so they run on both engines; the plain tests use
// no database and run once.
INSTANTIATE_TEST_SUITE_P(Engines, CustomCheckTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace user
