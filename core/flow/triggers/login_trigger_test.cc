// The login flows: which logins concern a flow, the login keys of its trigger data and the
// start the engine receives.
#include <gtest/gtest.h>

#include "core/flow/flow_test_support.h"

namespace flow::testing {
namespace {

using Departments = std::map<std::string, std::set<std::string>>;

// Stores one user, U1, with the roles R1 and R2 in that order; a test that wants an unknown user
// logs in under another id.
class LoginFlowTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    if (!redis_) return;
    data_->Put("user/U1", Doc(R"({"id":"U1","name":"张三","roles":[{"id":"R1"},{"id":"R2"}]})"));
    data_->Put("role/R1", Doc(R"({"id":"R1","name":"A"})"));
    data_->Put("role/R2", Doc(R"({"id":"R2","name":"B"})"));
  }
  void Login(const std::string& project, const std::string& user, const Departments& departments = {},
             std::string_view extra = "{}") {
    json::object entry = Doc(extra);
    // Set after extra is parsed, so a test's own fields cannot replace the type or the user.
    entry["type"] = "用户登录";
    entry["user"] = user;
    triggers_->TriggerLoginFlow(c_, project, entry, departments);
  }
};

TEST_F(LoginFlowTest, AnAllFlowStartsOncePerLoginWithTheUserRolesAndDepartments) {
  Flows("用户登录", json::array{Published("F1", Doc(R"({"sendTo":"all"})"))});
  const auto cached = triggers_->deps().caches->flows->GetByType(project_, "用户登录");
  // A deep copy taken before the logins. Comparing it with the cached list at the end shows that
  // starting a flow does not write into the cached documents.
  const std::vector<json::object> before = *cached;

  // The same login twice must give two starts, one for each call, with nothing merged or held
  // back.
  Login(project_, "U1", {{"T1", {"D1"}}, {"T2", {"D2"}}});
  Login(project_, "U1", {{"T1", {"D1"}}, {"T2", {"D2"}}});
  const auto starts = Starts();
  ASSERT_EQ(starts.size(), 2u);
  const json::object& d = starts[0].Data();
  EXPECT_EQ(starts[0].element, Doc(R"({"id":"F1","type":"login","_config":{"sendTo":"all"}})"));
  EXPECT_EQ(d.at("#$user"), json::Parse(R"({"id":"U1","_tableName":"user","name":"张三"})"));
  EXPECT_EQ(d.at("flowTriggerUser"), json::value("U1"));
  // The names follow the order of the user's roles, joined by the full-width semicolon without one
  // at the end.
  EXPECT_EQ(d.at("roleName"), json::value("A；B"));
  EXPECT_EQ(d.at("#$role"),
            json::Parse(R"({"R1":{"id":"R1","_tableName":"role"},"R2":{"id":"R2","_tableName":"role"}})"));
  EXPECT_EQ(d.at("#$T1"), json::Parse(R"({"D1":{"id":"D1","_tableName":"T1"}})"));
  EXPECT_EQ(d.at("#$T2"), json::Parse(R"({"D2":{"id":"D2","_tableName":"T2"}})"));
  // This key belongs to logins without department tables; here "#$T1" and "#$T2" take its place.
  EXPECT_FALSE(d.contains("#$department"));
  EXPECT_EQ(d.at("__triggerType__"), json::value("user"));
  EXPECT_EQ(d.at("__user__"), json::value("U1"));
  EXPECT_EQ(d.at("type"), json::value("用户登录"));
  EXPECT_EQ(*cached, before);
}

TEST_F(LoginFlowTest, WithoutDepartmentTablesTheLoginsDepartmentsAreListedAndAnUnknownUserHasNoName) {
  Flows("用户登录", json::array{Published("F1", Doc(R"({"sendTo":"all"})"))});
  // U9 is not stored, and the 7 in the list is no text, so only D1 and D2 may show up as
  // references.
  Login(project_, "U9", {}, R"({"department":["D1",7,"D2"]})");
  const auto starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  const json::object& d = starts[0].Data();
  EXPECT_EQ(d.at("#$department"),
            json::Parse(R"({"D1":{"id":"D1","_tableName":"dept"},"D2":{"id":"D2","_tableName":"dept"}})"));
  EXPECT_EQ(d.at("#$user"), json::Parse(R"({"id":"U9","_tableName":"user","name":""})"));
  EXPECT_EQ(d.at("#$role"), json::object());
  // No roles means no roleName key at all, while "#$role" is still there as an empty object.
  EXPECT_FALSE(d.contains("roleName"));
}

TEST_F(LoginFlowTest, TheSendToFormsDecideWhichLoginsConcernTheFlow) {
  // These answers make U1 and U2 members of D1, U2 alone a member of D2, and U1 the only holder of
  // R1. The deptRole rows below rest on them.
  data_->Put(R"(query/user/departmentId="D1")", json::Parse(R"([{"id":"U1"},{"id":"U2"}])"));
  data_->Put(R"(query/user/departmentId="D2")", json::Parse(R"([{"id":"U2"}])"));
  data_->Put(R"(query/user/rolesId="R1")", json::Parse(R"([{"id":"U1"}])"));
  // Each row is one flow F1 and one login. A started row also pins the settings sent to the flow,
  // which shows the rewrite from objects to ids.
  const struct {
    const char* settings;
    const char* user;
    const char* refusal;  // empty: started
    const char* sent;     // the settings the flow receives, when started
  } kCases[] = {
      {R"({"users":[{"id":"U1"},"U3"]})", "U1", "", R"({"users":["U1","U3"]})"},
      {R"({"sendTo":"some","users":[{"id":"U1"}]})", "U2", "流程 F1 allUser 有部门或包含用户id", ""},
      {R"({"users":{"id":"U1"}})", "U1", "流程 F1 数据信息中用户ID数组字段不存在或类型错误", ""},
      {R"({"users":[]})", "U1", "流程 F1 数据信息中用户ID数组字段不存在或类型错误", ""},
      {R"({"users":[5]})", "U1", "流程 F1 数据信息中用户字段中id字段不存在或类型错误,", ""},
      {R"({"sendTo":"deptRole","department":[{"id":"D1"}]})", "U1", "",
       R"({"sendTo":"deptRole","department":["D1"]})"},
      {R"({"sendTo":"deptRole","department":["D2"]})", "U1", "流程 F1 allUser 有部门或包含用户id", ""},
      {R"({"sendTo":"deptRole","department":["D1"],"role":[{"id":"R1"}]})", "U1", "",
       R"({"sendTo":"deptRole","department":["D1"],"role":["R1"]})"},
      {R"({"sendTo":"deptRole","department":["D2"],"role":["R1"]})", "U1", "流程 F1 allUser 有部门或包含用户id", ""},
      {R"({"sendTo":"deptRole","role":["R1"]})", "U1", "", R"({"sendTo":"deptRole","role":["R1"]})"},
      {R"({"sendTo":"deptRole","department":{"T1":["D9"]},"role":["R1"]})", "U1", "流程 F1 包含有效部门", ""},
      {R"({"sendTo":"deptRole","department":{"T1":["D1"]},"role":["R1"]})", "U1", "",
       R"({"sendTo":"deptRole","department":{"T1":["D1"]},"role":["R1"]})"},
      {R"({"sendTo":"deptRole","department":{"T1":["D1"]}})", "U1", "流程 F1 部门及角色配置不存在", ""},
      {R"({"sendTo":"deptRole"})", "U1", "流程 F1 部门及角色配置不存在", ""},
      {R"({"sendTo":"deptRole","role":[{"name":"R1"}]})", "U1", "流程 F1 配置的角色对象中id字段不存在或类型错误",
       ""},
  };
  int n = 0;
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.settings);
    testing_support::CapturedLog log;
    // Starts are read from the recorded calls, so those of the row before must go first.
    grpc_.ClearCalls();
    // A project of its own: the flow cache keeps a project's flows for a minute.
    const std::string project = project_ + "c" + std::to_string(n++);
    Flows("用户登录", json::array{Published("F1", Doc(k.settings))});
    // Each login brings D1 in T1, but only the rows whose department is an object look at it:
    // {"T1":["D9"]} is refused and {"T1":["D1"]} passes.
    Login(project, k.user, {{"T1", {"D1"}}});
    const auto starts = Starts();
    if (*k.refusal == '\0') {
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].element.at("_config"), json::Parse(k.sent));
    } else {
      EXPECT_TRUE(starts.empty());
      // The refusal may be just a part of the logged line: the row with [5] stops at the comma,
      // after which the text of the caught error follows.
      EXPECT_EQ(log.Count("ERROR", k.refusal), 1);
    }
  }
}

TEST_F(LoginFlowTest, AFailedStartIsLoggedAndTheNextFlowStillStarts) {
  json::object disabled = Published("F2", Doc(R"({"sendTo":"all"})"));
  // F2 sits between the other two, so its refusal must not end the loop before F3.
  disabled["disable"] = true;
  Flows("用户登录", json::array{Published("F1", Doc(R"({"sendTo":"all"})")), disabled,
                                Published("F3", Doc(R"({"sendTo":"all"})"))});
  int runs = 0;
  grpc_.Script(kRunMethod, [&runs](const platform::fakes::ReceivedCall&) {
    // Only the first run call fails. F2 is refused before it reaches the engine, so the calls are
    // F1 with the error and F3 with the job.
    return ++runs == 1 ? platform::fakes::Reply::Error(14, "engine away")
                       : platform::fakes::Reply::Of(platform::fakes::RunResponse{"job-2"});
  });
  testing_support::CapturedLog log;
  Login(project_, "U1");
  const auto starts = Starts();
  // A failed call was still received and counts as a start here, which makes F3 the second one.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].element.at("id"), json::value("F3"));
  EXPECT_EQ(log.Count("ERROR", "流程 F2 已经被禁用"), 1);
  EXPECT_EQ(log.Count("ERROR", "流程 F1 名称 名称F1 推进到下一阶段失败,流程触发失败:流程执行错误,"), 1);
  EXPECT_EQ(log.Count("DEBUG", "流程 F3 名称 名称F3 推进到下一阶段成功"), 1);
}

TEST_F(LoginFlowTest, AProjectWithoutLoginFlowsStartsNothingAndAnUnreadableListThrows) {
  Login(project_, "U1");
  EXPECT_EQ(grpc_.CallCount(kRunMethod), 0u);
  // The login below uses another project name, since the list read for project_ may still be
  // cached and would hide this error.
  grpc_.Script(kQueryFlows, platform::fakes::Reply::Error(14, "flow service down"));
  try {
    Login(project_ + "other", "U1");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    // rfind with position 0 tests for a prefix; the text of the failed read comes after it.
    EXPECT_EQ(std::string(e.what()).rfind("获取用户登录流程失败:", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace flow::testing
