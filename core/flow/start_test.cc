// The start path: which flows may run now, the expired flow's invalid mark, the start as
// the engine receives it, and the start time stamps.
#include "core/flow/start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "api/api.pb.h"
#include "core/flow/flow_test_support.h"

namespace flow::testing {
namespace {

using logic::CheckFlow;

// Turns a throw into its text so that refusals compare as strings; an empty result stands for no
// throw.
std::string Refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class StartTest : public FlowTest {
 protected:
  std::string Check(const json::object& flow) {
    return Refusal([&] { CheckFlow(c_, *data_, project_, flow, [this] { return Now(); }); });
  }
  // A published flow with one setting and the given changes.
  static json::object Flow(std::string_view changes) {
    json::object f = Published("F1", Doc(R"({"sendTo":"all"})"));
    // Each change replaces a whole top-level member, so {"settings":{}} empties the settings
    // rather than merging into them.
    for (const auto& [k, v] : Doc(changes)) f[k] = v;
    return f;
  }
};

// Several rows carry two faults to pin the order of the checks: null settings win over the invalid
// flag, invalid over disabled, and unpublished over recycled. The window rows sit on the boundary
// second: a start at 14:07:09 is admitted and one at 14:07:10 is not, while 06:07:09Z is the same
// instant as 14:07:09 in Shanghai.
TEST_F(StartTest, CheckFlowRefusesInOrderAndAdmitsTheWindow) {
  // Now is 2024-03-05 14:07:09.250 local time.
  const struct {
    const char* changes;
    const char* refusal;  // empty: admitted
  } kCases[] = {
      {R"({"id":""})", "流程id为空"},
      {R"({"settings":{}})", "流程 F1 配置不存在"},
      {R"({"settings":null,"invalid":true})", "流程 F1 配置不存在"},
      {R"({"status":"draft","hasNoPublish":true})", "流程 F1 未发版"},
      {R"({"status":"draft"})", ""},
      {R"({"status":"draft","hasNoPublish":false})", ""},
      {R"({"invalid":true,"disable":true})", "流程 F1 已经失效"},
      {R"({"disable":true})", "流程 F1 已经被禁用"},
      {R"({"invalid":false,"disable":false,"isDelete":false})", ""},
      {R"({"publishFlow":[]})", "流程 F1 未发布"},
      {R"({"publishFlow":null,"isDelete":true})", "流程 F1 未发布"},
      {R"({"isDelete":true})", "流程 F1 已经被回收"},
      {R"({"startTime":"2024-03-05 14:07:10"})", "流程 F1 的定时任务开始时间未到,不执行"},
      {R"({"startTime":"2024-03-05 14:07:09"})", ""},
      {R"({"startTime":"2024-03-05T06:07:09Z","endTime":"2024-03-05 14:07:10"})", ""},
      {R"({"endTime":"2024-03-05 14:07:10"})", ""},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.changes);
    EXPECT_EQ(Check(Flow(k.changes)), k.refusal);
  }
  // No row has an end that has passed, so the flow service must not have seen an update.
  EXPECT_EQ(grpc_.CallCount(kUpdateFlow), 0u);
}

// Only the prefix is compared, since the parser's own message follows it. Month 13 has the shape
// of a date but cannot be read, and such an end must not count as passed.
TEST_F(StartTest, UnreadableWindowTextsAreRefusedWithTheirSideAndMarkNothing) {
  EXPECT_EQ(Check(Flow(R"({"startTime":"tomorrow"})")).rfind("流程 F1 开始时间范围字段值格式错误,", 0), 0u);
  EXPECT_EQ(Check(Flow(R"({"endTime":"2024-13-05 00:00:00"})")).rfind("流程 F1 时间范围字段值格式错误,", 0), 0u);
  EXPECT_EQ(grpc_.CallCount(kUpdateFlow), 0u);
}

// The clock stands at 14:07:09.250, and an end in that same second is already over. The end-time
// refusal follows a successful mark; once the service fails, the text about the failed update
// takes its place and carries the cause.
TEST_F(StartTest, AnEndInTheCurrentSecondMarksTheFlowInvalid) {
  EXPECT_EQ(Check(Flow(R"({"endTime":"2024-03-05 14:07:09"})")), "流程 F1 的结束时间已到,不执行");
  ASSERT_EQ(grpc_.CallCount(kUpdateFlow), 1u);
  api::UpdateRequest sent;
  ASSERT_TRUE(sent.ParseFromString(grpc_.LastCall(kUpdateFlow).Request()));
  EXPECT_EQ(sent.id(), "F1");
  EXPECT_EQ(json::Parse(sent.data()), json::Parse(R"({"invalid":true})"));
  EXPECT_EQ(grpc_.LastCall(kUpdateFlow).Values("x-request-project"), std::vector<std::string>{project_});

  grpc_.Script(kUpdateFlow, platform::fakes::Reply::Error(14, "flow service down"));
  const std::string failed = Check(Flow(R"({"endTime":"2024-03-04 00:00:00"})"));
  EXPECT_EQ(failed.rfind("失效流程 F1 更新失败,", 0), 0u) << failed;
  EXPECT_NE(failed.find("flow service down"), std::string::npos) << failed;
}

// Follows a start from the flow document to the request: StartRecord() replaces the settings,
// GetParams() overwrites the stale __user__, and the engine's copy of the data equals the
// caller's. The second start reuses that data, so its trigger type must change from user to
// service.
TEST_F(StartTest, TheEngineReceivesTheDefinitionTheElementAndTheVariables) {
  json::object flow = logic::StartRecord(Flow(R"({"notSaveLog":true})"), Doc(R"({"users":["U1"]})"));
  json::object data = Doc(R"({"user":"U1","__user__":"old"})");
  logic::StartFlow(c_, *triggers_->deps().engine, *triggers_->deps().times, project_, "U1", flow, "user", "login",
                   data);
  const auto starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  const Start& s = starts[0];
  EXPECT_EQ(s.project, project_);
  EXPECT_EQ(s.config, json::Parse(R"([{"id":"node-F1"}])"));
  // Searched in the raw request because comparing parsed objects would not show a changed member
  // order.
  EXPECT_EQ(grpc_.LastCall(kRunMethod).Request().find(R"({"id":"F1","type":"login","_config":{"users":["U1"]}})") !=
                std::string::npos,
            true);
  EXPECT_EQ(s.variables.at("#project"), json::value(project_));
  EXPECT_EQ(s.variables.at("__notSaveJobLog__"), json::value(true));
  // The millisecond, then the process tag 07 and the sequence 0001.
  EXPECT_EQ(s.variables.at("#startTimestamp"), json::value("2024-03-05T14:07:09.250070001+08:00"));
  EXPECT_EQ(s.Data(), Doc(R"({"user":"U1","__user__":"U1","__triggerType__":"user"})"));
  EXPECT_EQ(data, s.Data());  // the caller's data holds the two keys as well

  // A default json::value is null, which the element must carry as null instead of leaving _config
  // out.
  json::object quiet = logic::StartRecord(Flow("{}"), json::value());
  logic::StartFlow(c_, *triggers_->deps().engine, *triggers_->deps().times, project_, "U2", quiet, "service",
                   "worksheet", data);
  const Start second = Starts().at(1);
  EXPECT_EQ(second.element, Doc(R"({"id":"F1","type":"worksheet","_config":null})"));
  EXPECT_EQ(second.variables.at("__notSaveJobLog__"), json::value(false));
  EXPECT_EQ(second.Data().at("__triggerType__"), json::value("service"));
}

// Covers both stages of a start: a failing Run gets the start's prefix, while a parameter error
// comes out with its own text before the engine is called.
TEST_F(StartTest, AFailingRunAndAMissingDefinitionAreTheStartsErrors) {
  json::object data;
  json::object flow = logic::StartRecord(Flow("{}"), Doc("{}"));
  grpc_.Script(kRunMethod, platform::fakes::Reply::Error(14, "engine away"));
  const std::string failed = Refusal([&] {
    logic::StartFlow(c_, *triggers_->deps().engine, *triggers_->deps().times, project_, "U1", flow, "user", "login",
                     data);
  });
  EXPECT_EQ(failed.rfind("流程触发失败:流程执行错误,", 0), 0u) << failed;
  EXPECT_NE(failed.find("engine away"), std::string::npos) << failed;

  // An element that cannot be written is not sent as a start.
  grpc_.ClearCalls();
  // JSON has no form for NaN, so writing the element throws.
  json::object broken = logic::StartRecord(Flow("{}"), json::object{{"limit", std::nan("")}});
  const std::string unwritable = Refusal([&] {
    logic::StartFlow(c_, *triggers_->deps().engine, *triggers_->deps().times, project_, "U1", broken, "user",
                     "login", data);
  });
  EXPECT_EQ(unwritable.rfind("流程配置序列化错误,", 0), 0u) << unwritable;
  EXPECT_EQ(grpc_.CallCount(kRunMethod), 0u);

  flow.erase("publishFlow");
  EXPECT_EQ(Refusal([&] {
              logic::StartFlow(c_, *triggers_->deps().engine, *triggers_->deps().times, project_, "U1", flow, "user",
                               "login", data);
            }),
            "流程配置为空");
}

// With the clock held still, only the sequence changes. It runs from 1 to 9,998 and then gives 0,
// which makes 9,999 distinct stamps; call 10,000 gives 10,000 mod 9,999 = 1 and so repeats the
// first.
TEST(StartTimes, DistinctWithinAMillisecondUntilTheSequenceTurns) {
  const auto instant = util::timex::Instant(std::chrono::milliseconds(1709618829250));
  logic::StartTimes times(200, 0, [&] { return instant; });
  std::set<int64_t> seen;
  int64_t first = 0;
  for (int i = 0; i < 9999; ++i) {
    const int64_t t = times.Next();
    if (i == 0) first = t;
    EXPECT_EQ(t / 1'000'000, 1709618829250);  // inside the millisecond
    EXPECT_EQ(t / 10'000 % 100, 2);           // the process tag: 200 mod 99
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 9999u);
  EXPECT_EQ(times.Next(), first);  // the 9,999th after the first

  // Starts two below 2^32: the first call counts 4,294,967,295 and the second wraps to 0.
  logic::StartTimes wrapping(0, 4294967294u, [&] { return instant; });
  EXPECT_EQ(wrapping.Next() % 10'000, 4294967295u % 9999);  // 6834
  EXPECT_EQ(wrapping.Next() % 10'000, 0);
}

}  // namespace
}  // namespace flow::testing
