/*
 * Checks the model list that Query answers for the kind "table", using four stored models whose
 * feature lists and feature columns differ. Models runs a query and hands back the parsed list;
 * Answer turns it into text, so an unexpected member or a changed order fails the comparison. One
 * test covers the projected columns, the other the rewriting of creator and time conditions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/acquisition/acquisition_test_support.h"
#include "lib/util/scoped_local_zone.h"

namespace acquisition::testing {
namespace {

class QueryTableTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    if (!client_) return;
    Put(entity::UserSchemaNoStruct(), Doc(R"({"id":"u1","name":"Ann"})"));
    // m1 alone has a creator, which the creatorId cases rely on. Its dataSource column is not in
    // its function list, so projecting it brings nothing.
    PutModel(Doc(R"({"id":"m1","title":"Pump","function":["device"]})"),
             {{"device", R"({"driver":"modbus"})"}, {"creator", "u1"}, {"dataSource", R"({"get":"k"})"}});
    PutModel(Doc(R"({"id":"m2","title":"Valve","function":["device","computed"]})"),
             {{"device", R"([{"id":"t1"}])"}, {"computed", ""}});
    PutModel(Doc(R"({"id":"m3","title":"Fan","function":["device"]})"), {{"device", "not json"}});
    PutModel(Doc(R"({"id":"m4","title":"Area","function":["computed"]})"), {{"computed", R"({"x":1})"}});
  }

  json::array Models(const std::string& query) {
    // The return value is 0 however many models match; the count has to be taken from the list.
    json::value result;
    EXPECT_EQ(acquire_->Query(c_, "table", project_, Doc(query), &result), 0);
    return result.is_array() ? result.as_array() : json::array();
  }
  std::string Answer(const std::string& query) { return json::Marshal(Models(query)); }
};

TEST_P(QueryTableTest, AnswersTheProjectedFeatureColumnsOfTheMatchingModels) {
  EXPECT_EQ(Answer(R"({"sort":{"id":1}})"),
            R"([{"id":"m1","title":"Pump"},{"id":"m2","title":"Valve"},{"id":"m3","title":"Fan"},)"
            R"({"id":"m4","title":"Area"}])")
      << "without a projection";
  // The regex leaves out m4, whose list has computed alone. computed is projected for the three
  // others but shows up just in m2, the one that lists it, where the empty text becomes {}. Text
  // that is not JSON, as in m3, stays a string.
  EXPECT_EQ(Answer(R"({"sort":{"id":1},"filter":{"function":{"$regex":"device"}},
    "project":{"id":1,"device":1,"computed":1}})"),
            R"([{"device":{"driver":"modbus"},"id":"m1","title":"Pump"},)"
            R"({"computed":{},"device":[{"id":"t1"}],"id":"m2","title":"Valve"},)"
            R"({"device":"not json","id":"m3","title":"Fan"}])");
  EXPECT_EQ(Answer(R"({"filter":{"id":"m1"},"project":{"function":1,"dataSource":1}})"),
            R"([{"function":["device"],"id":"m1","title":"Pump"}])")
      << "function only when projected; a key that is no feature of the model is dropped";
}

TEST_P(QueryTableTest, RewritesCreatorAndTimeConditions) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  struct Case {
    const char* filter;
    std::vector<std::string> ids;
  };
  // No model has the creator u9, so the $or case finds m4 through its second branch. The models
  // are created while the test runs, so the bound in 2000 takes in the four of them with $gte and
  // none with $lt.
  const Case cases[] = {
      {R"({"creatorId":"u1"})", {"m1"}},
      {R"({"creatorId":{"$in":["u1","u9"]}})", {"m1"}},
      {R"({"$and":[{"creatorId":"u1"}]})", {"m1"}},
      {R"({"$or":[{"creatorId":"u9"},{"id":"m4"}]})", {"m4"}},
      {R"({"createTime":{"$gte":"2000-01-01"}})", {"m1", "m2", "m3", "m4"}},
      {R"({"createTime":{"$lt":"2000-01-01"}})", {}},
  };
  for (const auto& k : cases) {
    std::vector<std::string> ids;
    for (const auto& m : Models(std::string(R"({"sort":{"id":1},"filter":)") + k.filter + "}")) {
      ids.emplace_back(m.at("id").as_string());
    }
    EXPECT_EQ(ids, k.ids) << k.filter;
  }
  const Refusal bad = RefusalOf([&] { Models(R"({"filter":{"createTime":{"$gte":"2024-13-01"}}})"); });
  EXPECT_EQ(bad.code, 120050006);
  EXPECT_EQ(bad.status, 400);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(QueryTableTest);

}  // namespace
}  // namespace acquisition::testing
