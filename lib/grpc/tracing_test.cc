// The server span of each unary call on a loopback server: exported through the process
// provider, continuing the caller's "traceparent", its ids in the call's log records, and
// error status for a failing call.
#include <gtest/gtest.h>

#include <stdexcept>

#include "api/api.pb.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/trace/stdout_exporter.h"
#include "lib/trace/test_support.h"

namespace rpc {
namespace {

// The span exporter and the default logger are process-wide, so each test points both at in-memory
// writers of its own before the server starts. A test makes its calls first and reads the spans
// once, at the end.
class TracedGrpcServer : public ::testing::Test {
 protected:
  void SetUp() override {
    shutdown_ = trace::InitStdoutExporter("core", spans_);
    logger::SetDefault(logger::NewLogger(logs_, logger::Form::kJson, {}, 5));
    MethodBinding get;
    get.name = "Get";
    get.unary = [](UnaryCall& call) {
      // Logging through the call's context is what lets the record carry the trace and span ids
      // compared below.
      logger::WithContext(call.context).Infof("handled");
      static_cast<api::Response&>(*call.reply).set_status(true);
    };
    MethodBinding remove;
    remove.name = "Delete";
    // A plain runtime_error names no gRPC status, so the call ends as UNKNOWN and its text becomes
    // the span's description.
    remove.unary = [](UnaryCall&) { throw std::runtime_error("disk gone"); };
    // No locale folder: a failure reaches the caller as a gRPC error.
    http::Settings s;
    s.server.grpc.host = "127.0.0.1";
    server_ = InitGrpcServer(s, Grpc{}, nullptr);
    server_->Add(ServiceBinding{"grpctest.Items", {get, remove}});
    server_->Start();
    // The address is asked for after Start, when the server is listening.
    channel_ = rpc_test::Dial(server_->address());
  }
  void TearDown() override {
    // The server goes first, while the exporter and the logger its calls write to are still in
    // place.
    server_.reset();
    // Null when the test already shut the exporter down through Spans().
    if (shutdown_) shutdown_();
    // The default logger outlives the fixture; a fresh one keeps later output away from this
    // test's records.
    logger::SetDefault(logger::NewLogger(std::make_shared<logger::MemoryWriter>(), logger::Form::kText));
  }

  // Shuts the exporter down so that queued spans reach spans_, then parses one JSON value per
  // line. It works once per test: a second call would invoke an empty std::function, which throws.
  std::vector<json::value> Spans() {
    shutdown_();
    shutdown_ = nullptr;
    return trace_test::JsonLines(*spans_);
  }
  json::value Record(std::string_view message) const { return trace_test::RecordWithMessage(*logs_, message); }
  static json::value Attribute(const json::value& span, std::string_view key) {
    for (const auto& a : span.at("Attributes").as_array()) {
      if (a.at("Key").as_string() == key) return a.at("Value");
    }
    // A missing key gives a JSON null, so the comparison in the test fails instead of throwing.
    return nullptr;
  }

  std::shared_ptr<logger::MemoryWriter> spans_ = std::make_shared<logger::MemoryWriter>();
  std::shared_ptr<logger::MemoryWriter> logs_ = std::make_shared<logger::MemoryWriter>();
  std::function<void()> shutdown_;
  std::unique_ptr<GrpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(TracedGrpcServer, ACallsSpanContinuesTheCallerAndSharesItsIdsWithTheLog) {
  api::Response reply;
  // The header reads version 00, the 32-digit trace id, the caller's 16-digit span id and flags 01
  // (sampled). The trace id must reappear in the span's own context and the span id as its parent.
  const auto ok = rpc_test::CallMethod(*channel_, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply,
                                 {{"traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"}});
  ASSERT_TRUE(ok.ok()) << ok.error_message();
  const auto fresh = rpc_test::CallMethod(*channel_, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply);
  ASSERT_TRUE(fresh.ok()) << fresh.error_message();

  const auto spans = Spans();
  ASSERT_EQ(spans.size(), 2u);
  // The calls run one after the other, so the first span belongs to the call with the header.
  const json::value& span = spans[0];
  EXPECT_EQ(span.at("Name"), "grpctest.Items/Get");
  EXPECT_EQ(span.at("SpanKind"), "server");
  EXPECT_EQ(span.at("SpanContext").at("TraceID"), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(span.at("Parent").at("SpanID"), "00f067aa0ba902b7");
  EXPECT_EQ(span.at("Parent").at("Remote"), true);
  EXPECT_EQ(span.at("Status").at("Code"), "Unset");
  EXPECT_EQ(Attribute(span, "rpc.system"), "grpc");
  EXPECT_EQ(Attribute(span, "rpc.service"), "grpctest.Items");
  EXPECT_EQ(Attribute(span, "rpc.method"), "Get");
  EXPECT_EQ(Attribute(span, "rpc.grpc.status_code"), 0);
  EXPECT_EQ(span.at("Resource").at(0).at("Value"), "core");

  // Both calls log "handled"; the id comparisons hold only for the record of the first one.
  const json::value record = Record("handled");
  ASSERT_TRUE(record.is_object()) << "no log record of the operation";
  EXPECT_EQ(record.at("traceId"), span.at("SpanContext").at("TraceID"));
  EXPECT_EQ(record.at("spanId"), span.at("SpanContext").at("SpanID"));

  EXPECT_NE(spans[1].at("SpanContext").at("TraceID"), "4bf92f3577b34da6a3ce929d0e0e4736")
      << "a call without a traceparent starts a trace";
  // An all-zero span id means no parent.
  EXPECT_EQ(spans[1].at("Parent").at("SpanID"), "0000000000000000");
}

TEST_F(TracedGrpcServer, AFailingCallEndsItsSpanWithErrorStatus) {
  api::Response reply;
  const auto failed = rpc_test::CallMethod(*channel_, "/grpctest.Items/Delete", api::GetOrDeleteRequest(), reply);
  ASSERT_EQ(failed.error_code(), grpc::StatusCode::UNKNOWN);
  // Malformed: the call starts a trace of its own.
  const auto odd = rpc_test::CallMethod(*channel_, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply,
                                  {{"traceparent", "00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01"}});
  ASSERT_TRUE(odd.ok());

  const auto spans = Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].at("Name"), "grpctest.Items/Delete");
  EXPECT_EQ(spans[0].at("Status").at("Code"), "Error");
  EXPECT_EQ(spans[0].at("Status").at("Description"), "disk gone");
  // 2 is the number of grpc::StatusCode::UNKNOWN, the code the caller received.
  EXPECT_EQ(Attribute(spans[0], "rpc.grpc.status_code"), 2);
  // Trace ids in a traceparent must be lower-case hex. The check uses the lower-case form, so it
  // also catches a parser that accepts the header and folds its case.
  EXPECT_NE(spans[1].at("SpanContext").at("TraceID"), "4bf92f3577b34da6a3ce929d0e0e4736");
}

}  // namespace
}  // namespace rpc
