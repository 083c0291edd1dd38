/*
 * Tests request tracing through a complete engine on a loopback port, with spans and log records
 * captured in memory. Each test sends real HTTP requests, then calls Spans() to flush and parse
 * what was exported, and compares that with the reply headers and the log. Spans() shuts the
 * exporter down, so it has to come after the last request and can be called only once in a test.
 */
#include <gtest/gtest.h>

#include "lib/errors/response_error.h"
#include "lib/http/app.h"
#include "lib/http/context.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/http/server.h"
#include "lib/testing/http_client.h"
#include "lib/http/test_server.h"
#include "lib/json/json.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/trace/stdout_exporter.h"
#include "lib/trace/test_support.h"

namespace http {
namespace {

// Offers one route for each outcome the tests need: a success that also writes a log record, an
// error thrown out of the handler, and an error answered by the handler itself.
class OneRouteRouter : public IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  void Register(Engine& e) override {
    RouterGroup core = e.Group("/core");
    core.GET("/t/:table", [](Context& c) {
      logger::WithContext(c.Values()).Infof("handled");
      ResOK(c);
    });
    core.GET("/fail", [](Context&) { throw errors::ErrInternalServer; });
    core.GET("/refuse", [](Context& c) { ResError(c, errors::ErrBadRequest); });
  }
};

// The frame's engine on a loopback port, with spans and log records kept in memory.
class TracedServer : public ::testing::Test {
 protected:
  // The exporter and the default logger are replaced before the engine is built and started, so
  // everything the requests produce lands in the memory writers. The previous logger is kept for
  // TearDown, because the default is shared by the whole process.
  void SetUp() override {
    http::Settings s;
    s.server_name = "core";
    s.run_mode = "debug";
    shutdown_ = trace::InitStdoutExporter(s.server_name, spans_);
    saved_ = logger::Default();
    logger::SetDefault(logger::NewLogger(logs_, logger::Form::kJson, {}, 5));
    server_ = std::make_unique<http_test::EngineServer>(
        BuildEngine(s, Http{std::make_shared<OneRouteRouter>(), {}}, nullptr));
  }
  void TearDown() override {
    // The server stops first, so that the exporter and the test's logger are still in place while
    // it shuts down.
    server_.reset();
    // Empty when the test has already called Spans(), which keeps the exporter from being shut
    // down twice.
    if (shutdown_) shutdown_();
    logger::SetDefault(saved_);
  }
  std::string Url(const std::string& path) const { return server_->Url(path); }

  // Every span written so far, after writing what is queued.
  std::vector<json::value> Spans() {
    // Shutting down writes the queued spans out. Clearing the function then tells TearDown that
    // this is done; a second call of Spans() would invoke an empty std::function and throw.
    shutdown_();
    shutdown_ = nullptr;
    return trace_test::JsonLines(*spans_);
  }
  // The log record with this message.
  json::value Record(std::string_view message) const { return trace_test::RecordWithMessage(*logs_, message); }

  std::shared_ptr<logger::MemoryWriter> spans_ = std::make_shared<logger::MemoryWriter>();
  std::shared_ptr<logger::MemoryWriter> logs_ = std::make_shared<logger::MemoryWriter>();
  std::function<void()> shutdown_;
  logger::Logger saved_ = logger::Default();
  std::unique_ptr<http_test::EngineServer> server_;
};

TEST_F(TracedServer, TraceHeaderLogFieldsAndSpanShareTheIds) {
  const auto reply = http_test::Fetch("GET", Url("/core/t/pump?x=1"));
  ASSERT_EQ(reply.status, 200) << reply.error;
  const std::string trace_id = reply.Header("x-trace-id");
  // A trace id is 16 bytes, hence 32 hex digits.
  ASSERT_EQ(trace_id.size(), 32u);

  const auto spans = Spans();
  ASSERT_EQ(spans.size(), 1u);
  const auto& span = spans[0];
  // The span carries the route pattern and not the requested "/core/t/pump", so requests for
  // different tables share one name.
  EXPECT_EQ(span.at("Name"), "/core/t/:table");
  EXPECT_EQ(span.at("SpanKind"), "server");
  EXPECT_EQ(span.at("SpanContext").at("TraceID").as_string(), trace_id);
  EXPECT_EQ(span.at("Status").at("Code"), "Unset");

  const json::value record = Record("handled");
  ASSERT_TRUE(record.is_object()) << "no log record of the handler";
  EXPECT_EQ(record.at("traceId").as_string(), trace_id);
  EXPECT_EQ(record.at("spanId"), span.at("SpanContext").at("SpanID"));
}

TEST_F(TracedServer, TraceparentIsContinuedAndFaultsAreErrorSpans) {
  // The header reads version, trace id, parent span id and flags, divided by dashes. The reply
  // must repeat the trace id, and the exported span must name the parent span id.
  const auto reply = http_test::Fetch(
      "GET", Url("/core/fail"), http_test::Options{{"traceparent: 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.Header("x-trace-id"), "4bf92f3577b34da6a3ce929d0e0e4736");
  const auto missing = http_test::Fetch("GET", Url("/core/none"));
  EXPECT_EQ(missing.status, 404);

  const auto spans = Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].at("Parent").at("SpanID"), "00f067aa0ba902b7");
  EXPECT_EQ(spans[0].at("Status").at("Code"), "Error");
  EXPECT_EQ(spans[1].at("Name"), "HTTP GET") << "no route: the method names the span";
  EXPECT_EQ(spans[1].at("Status").at("Code"), "Unset") << "4xx is no server error";
}

TEST_F(TracedServer, SecretsOfQueriesAndHeadersReachNeitherSpansNorLogs) {
  // Each secret kind, in the spellings callers use; "%73" is an encoded "s".
  const std::vector<std::string> queries = {
      "token=Bearer%20Q1tok&x=visible1",
      "appkey=a&appsecret=Q2sec",
      "Password=Q3pw&PWD=Q4pw&old_password=Q5pw",
      "sk=Q6sk&key=Q7key&captcha=Q8cap&verifyCode=Q12vc",
      "AUTHORIZATION=Q9auth&app%73ecret=Q10sec;access_token=Q11tok",
  };
  const std::vector<std::string> headers = {"Authorization: Bearer H1tok", "Cookie: sessionCaptchaId=H2cap",
                                            "X-App-Secret: H3sec", "Host: h4host.example"};
  // The three paths cover a normal answer, a refusal and a thrown error, since each may log or
  // record the request differently.
  for (const std::string path : {"/core/t/pump", "/core/refuse", "/core/fail"}) {
    for (const std::string& q : queries) {
      const auto reply = http_test::Fetch("GET", Url(path + "?" + q), http_test::Options{headers});
      // The status differs by path, so the check is only that an answer arrived; without one the
      // search below would prove nothing.
      ASSERT_NE(reply.status, 0) << reply.error;
    }
  }
  const std::vector<std::string> secrets = {"Q1tok", "Q2sec", "Q3pw", "Q4pw",  "Q5pw",  "Q6sk", "Q7key",
                                            "Q8cap", "Q9auth", "Q10sec", "Q11tok", "Q12vc", "H1tok", "H2cap", "H3sec", "h4host"};
  const auto spans = Spans();
  // 3 paths times 5 queries make 15 spans. The requests run one after another, so spans 0 to 4
  // belong to "/core/t/pump", in the order of `queries`.
  ASSERT_EQ(spans.size(), 15u);
  std::vector<std::string> texts;
  for (const auto& span : spans) texts.push_back(json::Marshal(span));
  for (const auto& line : logs_->Lines()) texts.push_back(line);
  // Whole serialized spans and log lines are searched, not chosen fields, so a secret is noticed
  // wherever it turns up.
  for (const std::string& text : texts) {
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  // What is not secret stays readable.
  const auto query_of = [](const json::value& span) {
    for (const auto& a : span.at("Attributes").as_array()) {
      if (a.at("Key") == "url.query") return std::string(a.at("Value").as_string());
    }
    return std::string();
  };
  EXPECT_EQ(query_of(spans[0]), "token=***&x=visible1");
  EXPECT_EQ(query_of(spans[1]), "appkey=a&appsecret=***");
  // The encoded name "app%73ecret" is recognised as a secret yet stays as the caller wrote it, and
  // ";" separates parameters just as "&" does.
  EXPECT_EQ(query_of(spans[4]), "AUTHORIZATION=***&app%73ecret=***;access_token=***");
}

}  // namespace
}  // namespace http
