// The writes other platform services answer, forwarded through the remote operations to a
// loopback gRPC fake that speaks their protocol, and the members that are not carried out
// in process.
#include "core/acquisition/platform/platform_writes.h"

#include <gtest/gtest.h>

#include "core/acquisition/acquisition_test_support.h"
#include "core/acquisition/platform/platform_reads.h"
#include "core/acquisition/unavailable.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"

namespace acquisition::testing {
namespace {

using platform::fakes::Reply;
using platform::fakes::Response;

// Runs a DataLocalAcquire whose platform reads and writes go to fakes on the loopback. No model
// logic is set, so the tests here cover the forwarded kinds and the refusals, not the "table" kind
// of Post or Delete.
class ForwardedWrites : public ::testing::Test {
 protected:
  // Reads and writes share one Operations, so QueryWarn and the creations reach the same gRPC
  // fake. The gaps are filled before x is moved into the acquire, as x is given away there.
  ForwardedWrites() {
    logic::Collaborators x;
    platform::ops::Operations ops(loopback_.services());
    x.platform = logic::NewPlatformReads(ops, nullptr);
    x.platform_writes = logic::NewPlatformWrites(ops, nullptr);
    logic::FillUnavailable(x);
    acquire_ = std::make_shared<logic::DataLocalAcquire>(std::move(x));
  }

  // The declaration order matters: members are built from top to bottom, and loopback_ takes the
  // addresses of both fakes, so they must stand above it.
  platform::fakes::FakeGrpcServer grpc_;
  platform::fakes::FakeHttpServer http_;
  platform::fakes::LoopbackServices loopback_{grpc_.address(), http_.address()};
  std::shared_ptr<logic::DataLocalAcquire> acquire_;
  ctx::Context c_ = ctx::Background();
};

// One kind as Post takes it, with the gRPC method that must receive it.
struct ForwardedKind {
  const char* kind;
  const char* method;
  const char* failure;  // the text of a failed reply; empty: wrapped in 120180001
};

// Both creation tests walk this table, so a new forwarded kind needs just a row. The service does
// not always follow from the kind's name: "flowBatch" goes to FlowService, while "flowTaskBatch"
// goes to FlowTaskService. The closing "detail" of the texts is the third argument of the scripted
// failure; its "down" does not appear in them.
const ForwardedKind kForwardedKinds[] = {
    {"report", "/report.ReportService/Create", "调用报表存储grpc错误,响应不成功, detail"},
    {"warning", "/warning.WarnService/Create", "调用报警存储grpc错误,响应不成功, detail"},
    {"flowTask", "/flow.FlowTaskService/Create", "调用流程任务存储grpc错误,响应不成功, detail"},
    {"flowBatch", "/flow.FlowService/BatchCreate", "调用流程批量存储grpc错误,响应不成功, detail"},
    {"ruleBatch", "/warning.RuleService/BatchCreate", "调用报警规则批量grpc错误,响应不成功, detail"},
    {"reportBatch", "/report.ReportService/BatchCreate", "调用报表批量存储grpc错误,响应不成功, detail"},
    {"warningBatch", "/warning.WarnService/BatchCreate", "调用报警批量grpc错误,响应不成功, detail"},
    {"flowTaskBatch", "/flow.FlowTaskService/BatchCreate", "调用流程任务批量grpc错误,响应不成功, detail"},
    {"reportCopyBatch", "/report.ReportCopyService/BatchCreate", "调用报表副本存储grpc错误,响应不成功, detail"},
    {"flowTriggerRecord", "/flow.FlowTriggerRecordService/Create", ""},
};

TEST_F(ForwardedWrites, CreationsReachTheirServiceAndFillTheResult) {
  for (const auto& k : kForwardedKinds) {
    SCOPED_TRACE(k.kind);
    // Scripted for this kind's own method, and LastCall below asks for the same one, so a kind
    // sent to another service fails the test.
    grpc_.Script(k.method, Reply::Of(Response::Ok(R"({"id":"n1"})")));
    json::value result;
    acquire_->Post(c_, k.kind, "p1", Doc(R"({"name":"夜班"})"), &result);
    // The posted document has a name and no id, so this value can come only from the reply.
    EXPECT_EQ(result, json::Parse(R"({"id":"n1"})"));
    const std::string sent = grpc_.LastCall(k.method).Request();
    // Searches the raw request bytes, which works while the document's text travels as unescaped
    // UTF-8.
    EXPECT_NE(sent.find("夜班"), std::string::npos) << sent;
  }
}

TEST_F(ForwardedWrites, FailedCreationsCarryTheirKindsTexts) {
  for (const auto& k : kForwardedKinds) {
    SCOPED_TRACE(k.kind);
    grpc_.Script(k.method, Reply::Of(Response::Failed(120000001, "down", "detail")));
    // Preset so that a failed creation that clears or overwrites the result is noticed below.
    json::value result = json::object{{"kept", true}};
    const Refusal r = RefusalOf([&] { acquire_->Post(c_, k.kind, "p1", json::object(), &result); });
    ExpectFailedReply(r, k.failure);
    EXPECT_EQ(result, (json::object{{"kept", true}}));
  }
}

TEST_F(ForwardedWrites, FlowUpdateAndWarningQueryGoToTheirServices) {
  grpc_.Script("/flow.FlowService/Update", Reply::Of(Response::Ok(R"({"id":"f1","invalid":true})")));
  json::value flow;
  acquire_->Update(c_, "flow", "p1", "f1", Doc(R"({"invalid":true})"), &flow);
  EXPECT_EQ(flow.at("invalid"), json::value(true));
  // The id is passed beside the document, which holds only "invalid", so finding "f1" in the
  // request shows that the argument was sent.
  EXPECT_NE(grpc_.LastCall("/flow.FlowService/Update").Request().find("f1"), std::string::npos);

  // The reply gives a count of 9 with a single warning, so the 9 expected below must come from the
  // reply's count and not from the length of the list.
  grpc_.Script("/warning.WarnService/Query", Reply::Of(Response::Ok(R"([{"id":"w1"}])", 9)));
  json::value warnings;
  EXPECT_EQ(acquire_->QueryWarn(c_, "p1", "tok", "false", json::object(), &warnings), 9);
  EXPECT_EQ(warnings, json::Parse(R"([{"id":"w1"}])"));

  // From here on both methods fail, the update as well as the query.
  for (const char* method : {"/flow.FlowService/Update", "/warning.WarnService/Query"}) {
    grpc_.Script(method, Reply::Of(Response::Failed(120000001, "down", "detail")));
  }
  const Refusal update = RefusalOf([&] { acquire_->Update(c_, "flow", "p1", "f1", json::object(), nullptr); });
  EXPECT_EQ(update.status, 400);
  EXPECT_EQ(update.code, 120180001);
  // Stays -1 only if QueryWarn throws, since the throw skips the assignment in the lambda; a
  // failure answered as a count, even 0, would show.
  int64_t count = -1;
  const Refusal query = RefusalOf([&] { count = acquire_->QueryWarn(c_, "p1", "tok", "", json::object(), nullptr); });
  EXPECT_EQ(query.code, 120180001);
  EXPECT_EQ(count, -1);
}

// A write that did not happen must not answer success.
TEST_F(ForwardedWrites, WritesNotCarriedOutInProcessAreRefused) {
  json::value result = json::object{{"kept", true}};
  const json::value data = json::object{{"a", 1}};
  // The calls are refused on different paths: "Post user" gets past the "table" branch and is
  // turned down after the platform writes' Create, while "Update table" and "Delete flow" fail on
  // their kind at once. The lambdas capture by reference, so all of them share one result.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Post user", [&] { acquire_->Post(c_, "user", "p1", data, &result); }},
      {"Update table", [&] { acquire_->Update(c_, "table", "p1", "x", data, &result); }},
      {"Delete flow", [&] { acquire_->Delete(c_, "flow", "p1", "x", &result); }},
      {"Replace", [&] { acquire_->Replace(c_, "table", "p1", "x", data, &result); }},
      {"PostData", [&] { acquire_->PostData(c_, "p1", "m1", data, &result); }},
      {"UpdateData", [&] { acquire_->UpdateData(c_, "p1", "m1", "r1", data, &result); }},
      {"ReplaceData", [&] { acquire_->ReplaceData(c_, "p1", "m1", "r1", data, &result); }},
      {"DeleteData", [&] { acquire_->DeleteData(c_, "p1", "m1", "r1", &result); }},
      {"UpdateManyData", [&] { acquire_->UpdateManyData(c_, "p1", "m1", json::object(), data, &result); }},
      {"SaveManyData", [&] { acquire_->SaveManyData(c_, "p1", "m1", json::object(), &result); }},
      {"DeleteManyData", [&] { acquire_->DeleteManyData(c_, "p1", "m1", json::object(), &result); }},
      {"BatchCommand", [&] { acquire_->BatchCommand(c_, "p1", data, &result); }},
      {"ChangeCommand", [&] { acquire_->ChangeCommand(c_, "p1", "x", data, &result); }},
      {"GetWarn", [&] { acquire_->GetWarn(c_, "p1", "false", "w1", &result); }},
      {"DataSourceProxy", [&] { acquire_->DataSourceProxy(c_, "p1", "op", json::object()); }},
      {"GetPermissionFilter", [&] { acquire_->GetPermissionFilter(c_, "view", "p1", "m1", &result); }},
  };
  // The exception is kept and examined after the catch, so a call that returns normally leaves err
  // empty and stops the test at the assertion, before AsResponseError is given nothing to convert.
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    std::exception_ptr err;
    try {
      call();
    } catch (...) {
      err = std::current_exception();
    }
    ASSERT_TRUE(err);
    // Answered as the standard bad request with the plain message as cause.
    const errors::ResponseError answered = errors::AsResponseError(err);
    EXPECT_EQ(answered.status_code(), 400);
    EXPECT_NE(std::string(answered.what()).find("不在服务内执行"), std::string::npos) << answered.what();
  }
  // One check after the loop is enough: a write by any call that was given the result would still
  // show here.
  EXPECT_EQ(result, (json::object{{"kept", true}}));
}

}  // namespace
}  // namespace acquisition::testing
