#include <gtest/gtest.h>

#include "core/acquisition/acquisition_test_support.h"

namespace acquisition::testing {
namespace {

using QueryTest = AcquisitionTest;

json::array Records(int n) {
  json::array out;
  for (int i = 0; i < n; ++i) out.emplace_back(json::object{{"id", "r" + std::to_string(i)}});
  return out;
}

TEST_P(QueryTest, ForwardedKindsFillTheResultAndAnswerTheReplyCount) {
  struct Case {
    const char* kind;
    const char* service;
    int64_t answered;
  };
  const Case cases[] = {{"log", "log", 7},           {"flow", "flow", 7},         {"rule", "rule", 7},
                        {"report", "report", 7},     {"message", "message", 7},   {"warning", "warning", 0},
                        {"flowTask", "flowTask", 7}, {"reportCopy", "reportCopy", 7}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind);
    // A reply is made of the records, the count and an error text. Ten records against a count of
    // 7 keep the two apart, so returning the size of the list by mistake would fail.
    platform_->replies[k.service] = {Records(10), 7, ""};
    json::value result;
    const json::value query = Doc(R"({"filter":{"type":"timer"},"limit":10,"unknownMember":true})");
    EXPECT_EQ(acquire_->Query(c_, k.kind, project_, query, &result), k.answered)
        << "the reply's count, not the records filled; 0 for warnings";
    EXPECT_EQ(result.as_array().size(), 10u);
    const json::object& sent = platform_->queries.at(k.service).as_object();
    EXPECT_EQ(sent.at("filter"), Doc(R"({"type":"timer"})"));
    EXPECT_FALSE(sent.contains("unknownMember")) << "only the members of a query option travel";
  }
}

TEST_P(QueryTest, ForwardedFailuresCarryTheirKindsTexts) {
  struct Case {
    const char* kind;
    const char* service;
    const char* text;  // empty: wrapped in 120180001
  };
  // The texts are compared exactly, down to the space before "grpc" that the warning and flowTask
  // texts have and the others lack. flow has no prefix of its own: its error text comes back alone
  // under the code 120180001.
  const Case cases[] = {
      {"log", "log", "调用日志grpc错误,请求错误, down"},
      {"flow", "flow", ""},
      {"rule", "rule", "调用报警规则grpc错误,请求错误, down"},
      {"report", "report", "调用报表grpc错误,请求错误, down"},
      {"message", "message", "调用站内信grpc错误,请求错误, down"},
      {"warning", "warning", "调用报警 grpc错误,请求错误, down"},
      {"flowTask", "flowTask", "调用流程任务 grpc错误,请求错误, down"},
      {"reportCopy", "reportCopy", "调用报表副本grpc错误,请求错误, down"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind);
    platform_->replies[k.service] = {{}, 0, "请求错误, down"};
    json::value result = json::object{{"kept", true}};
    const Refusal r = RefusalOf([&] { acquire_->Query(c_, k.kind, project_, json::object(), &result); });
    if (*k.text == '\0') {
      EXPECT_EQ(r.code, 120180001);
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.text, "请求错误, down");
    } else {
      EXPECT_EQ(r.code, -1) << "a plain error";
      EXPECT_EQ(r.text, k.text);
    }
    EXPECT_EQ(result, (json::object{{"kept", true}}));
  }
}

TEST_P(QueryTest, KindsAnsweredByNothingLeaveTheResult) {
  // Kinds are matched by exact case, so "Log" and "Flow" are unknown although "log" and "flow" are
  // forwarded.
  for (const char* kind : {"Log", "dept", "role", "Flow"}) {
    json::value result = json::object{{"kept", true}};
    EXPECT_EQ(acquire_->Query(c_, kind, project_, json::object(), &result), 0) << kind;
    EXPECT_EQ(result, (json::object{{"kept", true}})) << kind;
  }
  EXPECT_TRUE(platform_->queries.empty());
}

TEST_P(QueryTest, AQueryThatIsNoOptionDocumentFailsForEveryKind) {
  for (const char* kind : {"log", "user", "setting", "systemVariable", "nothing"}) {
    json::value result = json::object{{"kept", true}};
    // The query is a JSON string whose text happens to look like an option, not an object. The
    // kind "nothing" fails as well, although an unknown kind with a proper query returns 0, so the
    // option is decoded whatever the kind.
    const Refusal r = RefusalOf([&] { acquire_->Query(c_, kind, project_, json::string(R"({"limit":1})"), &result); });
    EXPECT_EQ(r.code, 400) << kind;
    EXPECT_EQ(result, (json::object{{"kept", true}})) << kind;
  }
}

TEST_P(QueryTest, SettingsAndSystemVariablesAreReadHere) {
  Put(entity::SettingSchemaNoStruct(), Doc(R"({"id":"s1","name":"p","warning":{"warningkind":[]}})"));
  Put(entity::SystemVariableSchema(), Doc(R"({"id":"v1","uid":"shift","name":"shift","type":"string","value":"night"})"));
  Put(entity::SystemVariableSchema(), Doc(R"({"id":"v2","uid":"line","name":"line","type":"string","value":"2"})"));

  json::value settings;
  EXPECT_EQ(acquire_->Query(c_, "setting", project_, json::object(), &settings), 0);
  // The full document, as the settings cache keeps it: the built-in warning kinds merged.
  EXPECT_EQ(settings.at("id"), json::value("s1"));
  // The stored list of warning kinds is empty, so these seven come from the merge.
  EXPECT_EQ(settings.at("warning").at("warningkind").as_array().size(), 7u);

  json::value variables;
  EXPECT_EQ(acquire_->Query(c_, "systemVariable", project_, Doc(R"({"filter":{"name":"shift"}})"), &variables), 0);
  ASSERT_EQ(variables.as_array().size(), 1u);
  EXPECT_FALSE(variables.at(0).as_object().contains("value")) << "the list projects id, name, uid and type";
  // Reuses the filled variables: the new answer has to replace the old list, or the first entry
  // would still lack its value.
  EXPECT_EQ(acquire_->Query(c_, "systemVariable", project_,
                            Doc(R"({"filter":{"name":"shift"},"project":{"value":1}})"), &variables), 0);
  EXPECT_EQ(variables.at(0).at("value"), json::value("night"));
}

ACQUISITION_INSTANTIATE(QueryTest);

}  // namespace
}  // namespace acquisition::testing
