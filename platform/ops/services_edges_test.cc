// The edge cases of the other platform services' operations: the data service's proxy and
// catalogues, the driver, live and algorithm services, the flow engine, the flow filter
// update, the warning token and archive, and the project service.
#include <grpcpp/support/status.h>

#include <limits>

#include "algorithm/algorithm.pb.h"
#include "api/api.pb.h"
#include "dataService/ds.pb.h"
#include "driver/driver.pb.h"
#include "engine/engine.pb.h"
#include "platform/api/apicontext.h"
#include "platform/ops/test_fixture.h"
#include "warning/warning.pb.h"

namespace {

using namespace ops_test;
using platform::fakes::ProxyResponse;
using platform::fakes::RunResponse;

// NaN has no JSON form, so encoding this value fails. The tests pass it wherever an encoding error
// has to surface.
const Value kBad = json::array{std::numeric_limits<double>::quiet_NaN()};

// Success is judged by the answer's status flag and not by its HTTP code. An empty key and absent
// data are both refused before any connection is made, which the connect count of 0 pins down.
TEST(DataService, Proxy) {
  Fakes f;
  const std::string method = "/dataService.DataService/Proxy";
  EXPECT_EQ(Fails([&] { f.ops.DataInterfaceProxy(f.c, "", "", json::object{}); }).Text(), "key为空");
  EXPECT_EQ(Fails([&] { f.ops.DataInterfaceProxy(f.c, "", "k", std::nullopt); }).Text(), "请求数据为空");
  EXPECT_EQ(f.loopback.TotalConnects(), 0);

  ProxyResponse ok;
  ok.status = true;
  // A 500 together with a true status is an ordinary answer: the code is handed back to the caller
  // and nothing is thrown.
  ok.http_code = 500;
  ok.result = "raw \x01 body";
  ok.headers = R"({"a":["b"]})";
  ok.count = 9;
  f.grpc.Script(method, Reply::Of(ok));
  auto answer = f.ops.DataInterfaceProxy(f.c, "", "k", json::object{});
  EXPECT_EQ(answer.code, 500);
  EXPECT_EQ(answer.body, "raw \x01 body");
  EXPECT_EQ(answer.headers, R"({"a":["b"]})");
  dataService::Request sent;
  ASSERT_TRUE(sent.ParseFromString(f.Last(method).Request()));
  EXPECT_EQ(sent.key(), "k");
  // An empty object counts as data and travels as "{}"; only an absent value is refused.
  EXPECT_EQ(sent.data(), "{}");

  // The status flag is left unset here, so the call fails in spite of the HTTP code 200. The error
  // then has status 400, the answer's own code 7, and a message joined from the fixed text, info
  // and detail.
  ProxyResponse refused;
  refused.code = 7;
  refused.info = "i";
  refused.detail = "d";
  refused.http_code = 200;
  f.grpc.Script(method, Reply::Of(refused));
  auto e = Fails([&] { f.ops.DataInterfaceProxy(f.c, "", "k", json::object{{"x", 1}}); });
  EXPECT_EQ(e.status_code(), 400);
  EXPECT_EQ(e.code(), 7);
  EXPECT_EQ(e.message(), "响应不成功, i, d");
  EXPECT_EQ(CauseMessage(e), "响应不成功, i, d");
  EXPECT_TRUE(e.data().is_object() && e.data().as_object().empty());
}

TEST(DataService, Catalogues) {
  Fakes f;
  // The preset text shows whether the target is written: the service answers with a result, yet
  // only the count 4 comes back and got keeps its value.
  json::value got = "untouched";
  f.Ok("/dataService.DataGroupService/CreateMany", R"({"ignored":1})", 4);
  EXPECT_EQ(f.ops.CreateDataGroups(f.c, "", Doc("[{}]"), &got), 4);
  EXPECT_EQ(got, "untouched");

  f.Ok("/dataService.DataGroupService/Replace");
  // An empty id is not refused; it reaches the service as it is.
  f.ops.ReplaceDataGroup(f.c, "", "", Doc("{}"));
  api::UpdateRequest replace;
  ASSERT_TRUE(replace.ParseFromString(f.Last("/dataService.DataGroupService/Replace").Request()));
  EXPECT_EQ(replace.id(), "");
  auto e = Fails([&] { f.ops.ReplaceDataGroup(f.c, "", "g", kBad); });
  // rfind with position 0 is a starts-with test. What follows the prefix is the encoder's own
  // wording, so the next check asks only that there is some. The create call below has a fixed
  // text with no cause added.
  EXPECT_EQ(e.Text().rfind("marshal 更新数据错误,", 0), 0u);
  EXPECT_GT(e.Text().size(), std::string("marshal 更新数据错误,").size());
  EXPECT_EQ(Fails([&] { f.ops.CreateDataGroups(f.c, "", kBad, &got); }).Text(), "marshal 插入数据为空");

  f.Ok("/dataService.DataInterfaceService/DeleteMany", "", 3);
  // The filter travels in the request's query field, and the return value is the count from the
  // answer.
  EXPECT_EQ(f.ops.DeleteManyDataInterfaces(f.c, "", Doc(R"({"id":"x"})")), 3);
  api::QueryRequest filter;
  ASSERT_TRUE(filter.ParseFromString(f.Last("/dataService.DataInterfaceService/DeleteMany").Request()));
  EXPECT_EQ(filter.query(), R"({"id":"x"})");
}

TEST(DriverLiveAlgorithm, OwnSteps) {
  Fakes f;
  json::value got;
  // With the connection down, the error text reveals the order of steps: ChangeCommand connects
  // before it looks at its data, while BatchCommand refuses absent data first.
  f.loopback.service("driver").FailConnect("down");
  EXPECT_EQ(Fails([&] { f.ops.ChangeCommand(f.c, "", "", std::nullopt, &got); }).Text(),
            "获取客户端错误,grpc.Dial error: down");
  EXPECT_EQ(Fails([&] { f.ops.BatchCommand(f.c, "", std::nullopt, &got); }).Text(), "插入数据为空");
  f.loopback.service("driver").FailConnect(std::nullopt);

  const std::string proxy = "/driver.DriverService/HttpProxy";
  EXPECT_EQ(Fails([&] { f.ops.HttpProxy(f.c, "", "type", "g", std::nullopt, std::nullopt, &got); }).Text(), "数据为空");
  // ChangeCommand's refused attempt and this HttpProxy call make two; BatchCommand stopped before
  // connecting.
  EXPECT_EQ(f.loopback.service("driver").connects(), 2);  // the connection came first
  EXPECT_EQ(Fails([&] { f.ops.HttpProxy(f.c, "", "type", "g", kBad, Doc("{}"), &got); }).Text(), "headers序列化失败");
  // Data that cannot be encoded gives the same text as absent data, unlike bad headers, which have
  // a message of their own.
  EXPECT_EQ(Fails([&] { f.ops.HttpProxy(f.c, "", "type", "g", std::nullopt, kBad, &got); }).Text(), "数据为空");
  f.Ok(proxy, R"({"r":1})");
  f.ops.HttpProxy(f.c, "", "type", "g", std::nullopt, Doc(R"({"b":2})"), &got);
  auto call = f.Last(proxy);
  // An empty project id is replaced by "default", both in the header and in the message's own
  // field. FlowEngine's Run below sends it empty instead.
  EXPECT_EQ(call.Values("x-request-project"), std::vector<std::string>{"default"});
  driver::ClientHttpProxyRequest request;
  ASSERT_TRUE(request.ParseFromString(call.Request()));
  EXPECT_EQ(request.projectid(), "default");
  EXPECT_EQ(request.type(), "type");
  EXPECT_EQ(request.groupid(), "g");
  // Absent headers are sent as an empty string, not as "null".
  EXPECT_EQ(request.headers(), "");
  EXPECT_EQ(request.data(), R"({"b":2})");
  EXPECT_EQ(json::Marshal(got), R"({"r":1})");
  f.grpc.Script(proxy, Reply::Of(Response::Failed(6, "i", "d")));
  auto e = Fails([&] { f.ops.HttpProxy(f.c, "p", "t", "g", Doc("{}"), Doc("{}"), &got); });
  EXPECT_EQ(e.status_code(), 400);
  EXPECT_EQ(e.code(), 6);

  // The live service answers the stream's path as text, empty included.
  f.Ok("/live.LiveService/Create", "rtmp://x/y");
  EXPECT_EQ(f.ops.RtspPull(f.c, "", Doc("{}")), "rtmp://x/y");
  f.Ok("/live.LiveService/Create", "");
  EXPECT_EQ(f.ops.RtspPull(f.c, "", Doc("{}")), "");
  EXPECT_EQ(Fails([&] { f.ops.RtspPull(f.c, "", kBad); }).Text(), "序列化插入数据为空");

  // The algorithm service is judged by its code.
  const std::string run = "/algorithm.AlgorithmService/Run";
  // Failed only builds the reply; its code 200 is what makes the call succeed. The result is
  // returned as plain text, so it need not be JSON.
  auto ok = Response::Failed(200, "", "");
  ok.result = "not json";
  f.grpc.Script(run, Reply::Of(ok));
  EXPECT_EQ(f.ops.AlgorithmRunById(f.c, "", "", Doc("[1]")), "not json");
  algorithm::ClientRunByIdRequest sent;
  ASSERT_TRUE(sent.ParseFromString(f.Last(run).Request()));
  EXPECT_EQ(sent.data(), "[1]");
  // The reverse case: a reply built as Ok fails once its code is 500, and the message is made from
  // detail alone.
  auto failed = Response::Ok("r");
  failed.code = 500;
  failed.detail = "boom";
  f.grpc.Script(run, Reply::Of(failed));
  e = Fails([&] { f.ops.AlgorithmRunById(f.c, "", "a", Doc("{}")); });
  EXPECT_EQ(e.status_code(), 400);
  EXPECT_EQ(e.code(), 500);
  EXPECT_EQ(e.message(), "算法服务调用失败, boom");
  EXPECT_EQ(Fails([&] { f.ops.AlgorithmRunById(f.c, "", "a", std::nullopt); }).Text(), "数据为空");
}

TEST(FlowEngine, RunResumeFail) {
  Fakes f;
  f.grpc.Script("/engine.EngineService/Run", Reply::Of(RunResponse{"job-1"}));
  // The element holds control bytes, which must arrive unchanged, as the check on the parsed
  // request shows.
  auto started = f.ops.Run(f.c, "", "{\"flow\":1}", "\x01\x02", Doc(R"({"v":1})"));
  EXPECT_EQ(started.job, "job-1");
  auto call = f.Last("/engine.EngineService/Run");
  EXPECT_EQ(call.Values("x-request-project"), std::vector<std::string>{""});
  engine::RunRequest run;
  ASSERT_TRUE(run.ParseFromString(call.Request()));
  EXPECT_EQ(run.projectid(), "");
  EXPECT_EQ(run.config(), "{\"flow\":1}");
  EXPECT_EQ(run.element(), "\x01\x02");
  EXPECT_EQ(run.variables(), R"({"v":1})");

  auto e = Fails([&] { f.ops.Run(f.c, "p", "", "", kBad); });
  EXPECT_EQ(e.Text().rfind("序列化变量错误,", 0), 0u);
  // Still the one connect of the first Run: the variables are encoded before the service is
  // dialled.
  EXPECT_EQ(f.loopback.service("flow-engine").connects(), 1);

  f.grpc.Script("/engine.EngineService/Resume", Reply::Empty());
  f.ops.Resume(f.c, "p", "j", "e", std::nullopt);
  engine::ResumeRequest resume;
  ASSERT_TRUE(resume.ParseFromString(f.Last("/engine.EngineService/Resume").Request()));
  // Absent variables are allowed and travel as the JSON text "null".
  EXPECT_EQ(resume.variables(), "null");
  EXPECT_EQ(resume.jobid(), "j");

  // A gRPC failure is rendered as "rpc error: code = ... desc = ..." behind the operation's own
  // prefix.
  f.grpc.Script("/engine.EngineService/Run", Reply::Error(grpc::StatusCode::INTERNAL, "E"));
  EXPECT_EQ(Fails([&] { f.ops.Run(f.c, "p", "", "", std::nullopt); }).Text(),
            "流程执行错误,rpc error: code = Internal desc = E");

  f.grpc.Script("/engine.EngineService/Fail", Reply::Empty());
  f.ops.Fail(f.c, "p", "", "", "");
  // Earlier calls on this service succeeded, yet this one reports a dial error, so a connection is
  // not kept from one call to the next.
  f.loopback.service("flow-engine").FailConnect("down");
  EXPECT_EQ(Fails([&] { f.ops.Fail(f.c, "p", "j", "e", "m"); }).Text(), "获取客户端错误,grpc.Dial error: down");
}

TEST(FlowService, FilterUpdateOrder) {
  Fakes f;
  f.loopback.service("flow").FailConnect("down");
  // Both arguments are unusable and the connection is down, so the text shows which check comes
  // first: the query is encoded, then the data is looked at, then the service is dialled.
  auto e = Fails([&] { f.ops.UpdateFlowTaskFilter(f.c, "", kBad, std::nullopt); });
  EXPECT_EQ(e.Text().rfind("序列化查询参数为空, ", 0), 0u);
  EXPECT_EQ(Fails([&] { f.ops.UpdateFlowTaskFilter(f.c, "", std::nullopt, std::nullopt); }).Text(), "更新数据为空");
  f.loopback.service("flow").FailConnect(std::nullopt);
  f.Ok("/flow.FlowTaskService/UpdateFilter", "");
  f.ops.UpdateFlowTaskFilter(f.c, "", std::nullopt, Doc(R"({"s":1})"));
  api::UpdateFilter sent;
  ASSERT_TRUE(sent.ParseFromString(f.Last("/flow.FlowTaskService/UpdateFilter").Request()));
  // An absent query is valid here and is sent as "null", whereas absent data was refused above.
  EXPECT_EQ(sent.query(), "null");
  EXPECT_EQ(sent.data(), R"({"s":1})");
}

TEST(WarningService, TokenAndArchive) {
  Fakes f;
  json::value got;
  const std::string query = "/warning.WarnService/Query";
  f.Ok(query, "[]", 2);
  EXPECT_EQ(f.ops.QueryWarn(f.c, "", "", "", Doc("{}"), &got), 2);
  auto call = f.Last(query);
  // An empty caller token gives way to the client's own: one value travels.
  EXPECT_EQ(call.Values("authorization"), std::vector<std::string>{"service-token"});
  warning::QueryWarningRequest request;
  ASSERT_TRUE(request.ParseFromString(call.Request()));
  EXPECT_EQ(request.archive(), "");
  // archive() reads as empty both for an absent field and for an empty one, so the raw bytes are
  // searched for the tag: field 2 with wire type 2 is 2 << 3 | 2 = 0x12.
  EXPECT_EQ(call.Request().find(std::string("\x12", 1)), std::string::npos);  // field 2 absent

  f.ops.QueryWarn(f.c, "", "user", "false", Doc("{}"), &got);
  call = f.Last(query);
  EXPECT_EQ(call.Values("authorization"), std::vector<std::string>{"user"});
  ASSERT_TRUE(request.ParseFromString(call.Request()));
  // The archive argument is text, so "false" is sent as a value and does not count as empty.
  EXPECT_EQ(request.archive(), "false");

  f.Ok("/warning.WarnService/Get", R"({"id":"w"})");
  // No target is given; the caller gets the answer's JSON text as the return value.
  EXPECT_EQ(f.ops.GetWarn(f.c, "", "false", "w"), R"({"id":"w"})");
  warning::GetOrDeleteWarningRequest get;
  ASSERT_TRUE(get.ParseFromString(f.Last("/warning.WarnService/Get").Request()));
  EXPECT_EQ(get.archive(), "false");
  EXPECT_EQ(get.id(), "w");
}

TEST(ProjectService, NoProjectHeaderAndRest) {
  Fakes f;
  json::value got;
  f.Ok("/vsk.SettingService/Query", R"({"project_logo":"l"})");
  f.ops.QuerySkSetting(f.c, json::object{}, &got);
  auto call = f.Last("/vsk.SettingService/Query");
  // No header value at all, in contrast to Run, which sends an empty one.
  EXPECT_TRUE(call.Values("x-request-project").empty());
  api::QueryRequest sent;
  ASSERT_TRUE(sent.ParseFromString(call.Request()));
  EXPECT_EQ(sent.query(), "{}");

  // The caller's own outgoing metadata goes out as it is, its token winning.
  auto own = platform::apicontext::GetGrpcContext(f.c, {{"Authorization", "caller"}, {"lang", "zh"}});
  f.ops.QuerySkSetting(own, Doc("{}"), &got);
  call = f.Last("/vsk.SettingService/Query");
  // The key was given as "Authorization" and is found in lower case. A single value means the
  // client's own token was not added beside it.
  EXPECT_EQ(call.Values("authorization"), std::vector<std::string>{"caller"});
  EXPECT_EQ(call.Values("lang"), std::vector<std::string>{"zh"});

  f.loopback.service("vsk").FailConnect("down");
  // The two expected texts differ by a blank after the comma, so QueryProject and GetProject
  // cannot share one message.
  EXPECT_EQ(Fails([&] { f.ops.QueryProject(f.c, Doc("{}"), &got); }).Text(), "获取客户端错误, grpc.Dial error: down");
  EXPECT_EQ(Fails([&] { f.ops.GetProject(f.c, "x"); }).Text(), "获取客户端错误,grpc.Dial error: down");
  f.loopback.service("vsk").FailConnect(std::nullopt);

  f.http.Script("/vsk/project", {200, R"([{"id":"p"}])"});
  f.ops.RestQueryProject(f.c, std::nullopt, &got);
  f.ops.RestQueryProject(f.c, Doc(R"({"k":"v"})"), &got);
  auto requests = f.http.Requests();
  // A fatal check, because the lines below index into requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/vsk/project");
  EXPECT_EQ(requests[0].Header("x-request-project"), "");
  // The encoded form of {"k":"v"}: 7B and 7D are the braces, 22 the quotes and 3A the colon.
  // Without a query the target above is the bare route, with no "?".
  EXPECT_EQ(requests[1].target, "/vsk/project?query=%7B%22k%22%3A%22v%22%7D");
  EXPECT_EQ(json::Marshal(got), R"([{"id":"p"}])");
}

}  // namespace
