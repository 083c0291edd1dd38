// The kinds other platform services own, read through the remote operations against a
// loopback gRPC fake that speaks their protocol.
#include "core/acquisition/platform/platform_reads.h"

#include <gtest/gtest.h>

#include "core/acquisition/acquisition_test_support.h"
#include "core/acquisition/unavailable.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"

namespace acquisition::testing {
namespace {

using platform::fakes::Reply;
using platform::fakes::Response;

// Drives the acquisition's Query and Get for the remote kinds, with only the platform reads set
// and the rest left to FillUnavailable. A test scripts the reply for a gRPC method path, calls the
// acquisition by kind, then checks the answer, the result value and, where it matters, the request
// that was sent. The query tests loop over one table of kinds, so a kind's path, count and failure
// text are kept in one row. The last test relies on the collaborators that were not set.
class RemoteKinds : public ::testing::Test {
 protected:
  RemoteKinds() {
    logic::Collaborators x;
    // The owner is null because the fixture holds the services itself: loopback_ is declared
    // before acquire_ and so is destroyed after it.
    x.platform = logic::NewPlatformReads(platform::ops::Operations(loopback_.services()), nullptr);
    logic::FillUnavailable(x);
    acquire_ = std::make_shared<logic::DataLocalAcquire>(std::move(x));
  }

  platform::fakes::FakeGrpcServer grpc_;
  platform::fakes::FakeHttpServer http_;
  // Has to stay below both servers, since members are initialised in declaration order and this
  // one needs their addresses.
  platform::fakes::LoopbackServices loopback_{grpc_.address(), http_.address()};
  std::shared_ptr<logic::DataLocalAcquire> acquire_;
  ctx::Context c_ = ctx::Background();
};

struct RemoteKind {
  const char* kind;
  const char* method;
  int64_t answered;     // the reply's count 7, or 0 for warnings
  const char* failure;  // the text of a failed reply; empty: wrapped in 120180001
};

// Two rows stand out: a warning query answers 0 although the reply says 7, and a failed flow query
// has no text of its own.
const RemoteKind kRemoteKinds[] = {
    {"log", "/core.LogService/Query", 7, "调用日志grpc错误,响应不成功, detail"},
    {"message", "/core.MessageService/Query", 7, "调用站内信grpc错误,响应不成功, detail"},
    {"flow", "/flow.FlowService/Query", 7, ""},
    {"flowTask", "/flow.FlowTaskService/Query", 7, "调用流程任务 grpc错误,响应不成功, detail"},
    {"rule", "/warning.RuleService/Query", 7, "调用报警规则grpc错误,响应不成功, detail"},
    {"warning", "/warning.WarnService/Query", 0, "调用报警 grpc错误,响应不成功, detail"},
    {"report", "/report.ReportService/Query", 7, "调用报表grpc错误,响应不成功, detail"},
    {"reportCopy", "/report.ReportCopyService/Query", 7, "调用报表副本grpc错误,响应不成功, detail"},
};

TEST_F(RemoteKinds, QueriesReachTheirServiceAndFillTheResult) {
  for (const auto& k : kRemoteKinds) {
    SCOPED_TRACE(k.kind);
    // The count of 7 differs from the two records on purpose of the check: an answer taken from
    // the list's size would be 2 and fail.
    grpc_.Script(k.method, Reply::Of(Response::Ok(R"([{"id":"r1"},{"id":"r2"}])", 7)));
    json::value result;
    EXPECT_EQ(acquire_->Query(c_, k.kind, "p1", Doc(R"({"filter":{"type":"timer"},"unknownMember":1})"), &result),
              k.answered);
    EXPECT_EQ(result, json::Parse(R"([{"id":"r1"},{"id":"r2"}])"));
    // The request is inspected as text, to see that the filter went out and the unknown member was
    // dropped.
    const std::string sent = grpc_.LastCall(k.method).Request();
    EXPECT_NE(sent.find(R"("filter":{"type":"timer"})"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("unknownMember"), std::string::npos) << "only the members of a query option travel";
  }
}

TEST_F(RemoteKinds, FailedRepliesCarryTheirKindsTexts) {
  for (const auto& k : kRemoteKinds) {
    SCOPED_TRACE(k.kind);
    grpc_.Script(k.method, Reply::Of(Response::Failed(120000001, "down", "detail")));
    // Filled beforehand, so the last check can show that a failed reply leaves the caller's value
    // as it was.
    json::value result = json::object{{"kept", true}};
    const Refusal r = RefusalOf([&] { acquire_->Query(c_, k.kind, "p1", json::object(), &result); });
    ExpectFailedReply(r, k.failure);
    EXPECT_EQ(result, (json::object{{"kept", true}}));
  }
}

TEST_F(RemoteKinds, GetFlowAnswersTheReplyAndWrapsFailures) {
  grpc_.Script("/flow.FlowService/Get", Reply::Of(Response::Ok(R"({"id":"f1","name":"line"})")));
  json::value flow;
  // Both sides are parsed before comparing, so spacing in the returned text does not matter.
  EXPECT_EQ(json::Parse(acquire_->Get(c_, "flow", "p1", "f1", &flow)), json::Parse(R"({"id":"f1","name":"line"})"));
  EXPECT_EQ(flow.at("name"), json::value("line"));
  EXPECT_NE(grpc_.LastCall("/flow.FlowService/Get").Request().find("f1"), std::string::npos);

  // A failed response and a reply without any response must end in the same status and code.
  for (const auto& reply : {Reply::Of(Response::Failed(120000001, "down", "detail")), Reply{{}, 14, "gone"}}) {
    grpc_.Script("/flow.FlowService/Get", reply);
    const Refusal r = RefusalOf([&] { acquire_->Get(c_, "flow", "p1", "f1", nullptr); });
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.code, 120180001);
  }
}

// The kinds whose domains are not in the service yet fail clearly instead of answering
// an empty document.
TEST_F(RemoteKinds, KindsOfDomainsStillToComeAreRefused) {
  // None of these collaborators was set in the fixture, so the refusal comes from what
  // FillUnavailable put in their place.
  for (const char* kind : {"dept", "role", "catalog"}) {
    const Refusal r = RefusalOf([&] { acquire_->Get(c_, kind, "p1", "x", nullptr); });
    EXPECT_EQ(r.status, 400) << kind;
    EXPECT_EQ(r.code, 120180001) << kind;
    EXPECT_NE(r.text.find("数据接口暂不支持"), std::string::npos) << kind << ": " << r.text;
  }
}

}  // namespace
}  // namespace acquisition::testing
