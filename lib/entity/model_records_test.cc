/*
 * Pins down what the value records write for absent members and how the typed definition differs
 * from the generic one. Inputs pass through Normalize and, where the output matters, through
 * Encode to ordered text.
 */
#include "lib/entity/model_records.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "lib/json/json.h"

namespace entity {
namespace {

namespace json = boost::json;

std::string Written(const ValueRecord& r, std::string_view text) {
  // Plain json is boost::json through the alias above, so the project's own namespace needs the
  // leading colons.
  return ::json::MarshalOrdered(r.Encode(r.Normalize(json::parse(text))));
}

TEST(ModelRecordsTest, AlwaysWrittenMembers) {
  const std::string tag = Written(Tag(), "{}");
  // Each fragment includes the start of the value, so the type written for an absent member is
  // checked along with its presence.
  for (const char* key : {R"("timeoutWarn":{)", R"("sameValueWarn":{)", R"("showSetting":{)", R"("Timeout":0)",
                          R"("time":0)", R"("jsLogic":"")", R"("remark":"")", R"("valFormat":"")", R"("itemid":null)",
                          R"("showInTableSetting":{)", R"("rules":{)"}) {
    EXPECT_NE(tag.find(key), std::string::npos) << key << " in " << tag;
  }
  // The contrast case: "id" has no Always(), so it must be missing.
  EXPECT_EQ(tag.find(R"("id")"), std::string::npos);

  const std::string device = Written(Device(), R"({"driver":"modbus"})");
  EXPECT_EQ(device.find("commands"), std::string::npos);
  EXPECT_NE(device.find(R"("settings":{"network":{},"onlineSetting":{}})"), std::string::npos) << device;
}

TEST(ModelRecordsTest, TypedAndGenericDefinitions) {
  const char* def = R"({"id":"m","instanceDevice":{"a":1},"device":{"tags":[{"id":"t1","Timeout":5}]}})";
  json::object generic = TableFunctionSchema().Normalize(json::parse(def));
  EXPECT_TRUE(generic.at("instanceDevice").is_object());
  json::object typed = TableFunctionSchemaStruct().Normalize(json::parse(def));
  EXPECT_FALSE(typed.contains("instanceDevice"));
  EXPECT_EQ(typed.at("device").at("tags").at(0).at("Timeout").as_int64(), 5);
  // The bad integer sits three levels down, which shows that nested records are checked too.
  EXPECT_THROW(TableFunctionSchemaStruct().Normalize(json::parse(R"({"device":{"tags":[{"Timeout":"x"}]}})")),
               std::runtime_error);
  EXPECT_EQ(Written(FilterTableAndData(), R"({"tableId":"t"})"), R"({"tableId":"t","data":null,"all":false})");
  EXPECT_EQ(Written(GeneralIDNameValue(), R"({"id":"","value":0})"), R"({"value":0})");
}

}  // namespace
}  // namespace entity
