// Every table-driven operation against the generic fake, row by row: the arguments it
// refuses without dialling, its encodings, the connection failure, the project header and
// the token, the request's fields, what a successful reply gives back, the failure form of
// a reply with status false, the transport failure and the decoding failure.
#include <gtest/gtest.h>
#include <grpcpp/support/status.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/api.pb.h"
#include "core/core.pb.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "platform/ops/forms.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"
#include "warning/warning.pb.h"

namespace {

using platform::fakes::FakeGrpcServer;
using platform::fakes::FakeHttpServer;
using platform::fakes::LoopbackService;
using platform::fakes::LoopbackServices;
using platform::fakes::Reply;
using platform::fakes::Response;
using platform::ops::Failure;
using platform::ops::Header;
using platform::ops::Operations;
using platform::ops::Target;
using platform::ops::Value;
namespace forms = platform::ops::forms;
namespace client = platform::client;

// The arguments of one call; an empty text or an absent value is a missing argument.
struct Inputs {
  // The defaults pass every argument check, so a test that blanks one field knows which step must
  // refuse the call.
  std::string table = "t1";
  std::string id = "r1";
  std::string token = "user-token";
  std::string archive = "false";
  Value query = json::Parse(R"({"q":1})");
  Value data = json::Parse(R"({"d":[2]})");
  json::value decoded;
  bool with_target = true;
  // The target points into this Inputs, which must therefore outlive the call. Without a target
  // the operation gets an empty Target and decoded stays null.
  Target target() { return with_target ? Target(&decoded) : Target(); }
};

using Invoke = std::function<forms::Outcome(Operations&, const ctx::Context&, const std::string&, Inputs&)>;

// One row of operations.inc as the tests see it: the expected behaviour in op, and in invoke a
// call of the real member, so the two can be compared.
struct Row {
  forms::Operation op;
  bool takes_token;
  Invoke invoke;
};

// Wraps a member's returned count so that every shape can answer with the same Outcome; raw stays
// empty.
forms::Outcome Count(int64_t n) {
  forms::Outcome o;
  o.count = n;
  return o;
}
forms::Outcome Raw(std::string s) {
  forms::Outcome o;
  o.raw = std::move(s);
  return o;
}

// The parameter list shared by all the INVOKE_ lambdas below; their bodies rely on the names o, c,
// p and in.
#define P Operations &o, const ctx::Context &c, const std::string &p, Inputs &in
// One macro per shape, picked in Rows() by pasting the shape's name after INVOKE_. A new shape in
// the table needs its macro here, or the test does not compile.
#define INVOKE_QUERY(n) [](P) { o.n(c, p, in.query, in.target()); return forms::Outcome(); }
#define INVOKE_QUERY_COUNT(n) [](P) { return Count(o.n(c, p, in.query, in.target())); }
#define INVOKE_GET(n) [](P) { return Raw(o.n(c, p, in.id, in.target())); }
#define INVOKE_ID_RESULT(n) [](P) { o.n(c, p, in.id, in.target()); return forms::Outcome(); }
#define INVOKE_UPDATE(n) [](P) { o.n(c, p, in.id, in.data, in.target()); return forms::Outcome(); }
#define INVOKE_CREATE(n) [](P) { o.n(c, p, in.data, in.target()); return forms::Outcome(); }
#define INVOKE_CREATE_COUNT(n) [](P) { return Count(o.n(c, p, in.data, in.target())); }
#define INVOKE_RESULT(n) [](P) { o.n(c, p, in.target()); return forms::Outcome(); }
#define INVOKE_TOKEN(n) [](P) { o.n(c, p, in.token, in.target()); return forms::Outcome(); }
#define INVOKE_TABLE_QUERY(n) [](P) { o.n(c, p, in.table, in.query, in.target()); return forms::Outcome(); }
#define INVOKE_TABLE_QUERY_COUNT(n) [](P) { return Count(o.n(c, p, in.table, in.query, in.target())); }
#define INVOKE_TABLE_GET(n) [](P) { return Raw(o.n(c, p, in.table, in.id, in.target())); }
#define INVOKE_TABLE_ID_RESULT(n) [](P) { o.n(c, p, in.table, in.id, in.target()); return forms::Outcome(); }
#define INVOKE_TABLE_UPDATE(n) [](P) { o.n(c, p, in.table, in.id, in.data, in.target()); return forms::Outcome(); }
#define INVOKE_TABLE_CREATE(n) [](P) { o.n(c, p, in.table, in.data, in.target()); return forms::Outcome(); }
#define INVOKE_TABLE_QUERY_UPDATE(n) \
  [](P) { o.n(c, p, in.table, in.query, in.data, in.target()); return forms::Outcome(); }
// The text shapes take no target, so in.decoded stays null and only the returned bytes are
// compared.
#define INVOKE_TEXT_QUERY(n) [](P) { return Raw(o.n(c, p, in.query)); }
#define INVOKE_TEXT_CREATE(n) [](P) { return Raw(o.n(c, p, in.data)); }
#define INVOKE_ID_DATA(n) [](P) { o.n(c, p, in.id, in.data); return forms::Outcome(); }
#define INVOKE_ID(n) [](P) { o.n(c, p, in.id); return forms::Outcome(); }
#define INVOKE_FILTER_COUNT(n) [](P) { return Count(o.n(c, p, in.query)); }
#define INVOKE_QUERY_UPDATE(n) [](P) { o.n(c, p, in.query, in.data); return forms::Outcome(); }
#define INVOKE_WARN_QUERY(n) [](P) { return Count(o.n(c, p, in.token, in.archive, in.query, in.target())); }
// The archive goes before the id here. Both are strings, so swapped arguments would still compile;
// the different defaults "false" and "r1" let ExpectRequest notice.
#define INVOKE_WARN_GET(n) [](P) { return Raw(o.n(c, p, in.archive, in.id, in.target())); }
// The NP shapes have no project argument, so the p handed to the lambda goes unused.
#define INVOKE_NP_QUERY(n) [](P) { o.n(c, in.query, in.target()); return forms::Outcome(); }
#define INVOKE_NP_GET(n) [](P) { return Raw(o.n(c, in.id, in.target())); }
#define INVOKE_NP_ID_RESULT(n) [](P) { o.n(c, in.id, in.target()); return forms::Outcome(); }
#define INVOKE_NP_UPDATE(n) [](P) { o.n(c, in.id, in.data, in.target()); return forms::Outcome(); }
#define INVOKE_NP_CREATE(n) [](P) { o.n(c, in.data, in.target()); return forms::Outcome(); }

#define TAKES_TOKEN_TOKEN true
#define TAKES_TOKEN_WARN_QUERY true

const std::vector<Row>& Rows() {
  using forms::Gives;
  using forms::Request;
  using namespace forms;
  // Built on first use and shared by all tests. The table names its steps without a namespace,
  // which is why the using directive above is needed.
  static const std::vector<Row> rows = {
#define PLATFORM_OP(shape, name, service, method, request, steps, failure, gives)                               \
  Row{forms::Operation{#name, &client::Services::service, method, Request::request, steps, Failure::failure,        \
                  Gives::gives, PLATFORM_OPS_HEADER_##shape},                                                   \
      std::string_view(#shape) == "TOKEN" || std::string_view(#shape) == "WARN_QUERY", INVOKE_##shape(name)},
#include "platform/ops/operations.inc"
#undef PLATFORM_OP
  };
  return rows;
}

// The table's rows have the member names they declare, each once.
TEST(OperationTable, NamesAreUnique) {
  std::set<std::string> names;
  for (const auto& row : Rows()) EXPECT_TRUE(names.insert(row.op.name).second) << row.op.name;
}

// True when a reply is decoded for a call that has a target, as Inputs has by default. The raw
// forms count too, since they decode before giving the bytes back.
bool Decodes(forms::Gives g) {
  return g == forms::Gives::kDecode || g == forms::Gives::kDecodeCount || g == forms::Gives::kDecodeCountTolerant ||
         g == forms::Gives::kRaw || g == forms::Gives::kRawLogged;
}
bool GivesCount(forms::Gives g) {
  return g == forms::Gives::kDecodeCount || g == forms::Gives::kDecodeCountTolerant || g == forms::Gives::kCount;
}
bool GivesRaw(forms::Gives g) {
  return g == forms::Gives::kRaw || g == forms::Gives::kRawLogged || g == forms::Gives::kText;
}
// Slots a form leaves unused hold kEnd, so they match no real step; asking for kEnd itself would
// be true of any form with fewer than six steps.
bool HasStep(const forms::Operation& op, forms::Step step) {
  for (const auto& s : op.steps) {
    if (s.step == step) return true;
  }
  return false;
}

// The text before a message's placeholder.
std::string Prefix(const char* message) {
  std::string m(message);
  // "获取客户端错误,%s" gives "获取客户端错误,", while a message without a placeholder comes back whole. Callers
  // compare only this part when the detail text is not fixed.
  size_t at = m.find('%');
  return at == std::string::npos ? m : m.substr(0, at);
}

// The two fake servers live as long as the fixture, while the services and operations over them
// can be replaced. Members are destroyed in reverse order, so the operations go first and the
// servers last.
struct Fixture {
  FakeGrpcServer grpc;
  FakeHttpServer http;
  std::unique_ptr<LoopbackServices> loopback;
  std::unique_ptr<Operations> ops;

  Fixture() { Reset(); }
  // New services: nothing connected yet.
  void Reset() {
    // The operations hold pointers to the services of loopback, so both are replaced together. A
    // reference from ServiceOf() taken before a reset dangles after it.
    loopback = std::make_unique<LoopbackServices>(grpc.address(), http.address());
    ops = std::make_unique<Operations>(loopback->services());
    // The server outlives the reset, so its recorded calls must be dropped for a later check to
    // see only new ones.
    grpc.ClearCalls();
  }
  LoopbackService& ServiceOf(const forms::Operation& op) {
    // op.service is a pointer to member that selects the row's service; the cast reaches the
    // fake's own controls, such as FailConnect and SetNoInstance.
    return *dynamic_cast<LoopbackService*>(loopback->services().*op.service);
  }
};

// Runs the row and answers its failure, or nullopt on success.
std::optional<errors::ResponseError> FailureOf(Fixture& f, const Row& row, Inputs& in, const std::string& project = "p1",
                                               forms::Outcome* out = nullptr) {
  // Only a ResponseError counts as an operation's failure; any other exception escapes and fails
  // the test. On failure out is left as it was, so it may still hold an earlier result.
  try {
    forms::Outcome o = row.invoke(*f.ops, ctx::Background(), project, in);
    if (out != nullptr) *out = o;
  } catch (const errors::ResponseError& e) {
    return e;
  }
  return std::nullopt;
}

// Parses the sent bytes as the row's message type and compares the fields. A failed ASSERT leaves
// only this function, and the calling test goes on.
void ExpectRequest(const Row& row, const std::string& bytes, const Inputs& in) {
  const bool query_sent = HasStep(row.op, forms::Step::kEncodeQuery);
  // The expected text is the argument's JSON only if the form has the encoding step, otherwise the
  // empty string that an unset field reads as. The argument is dereferenced, so it must be present
  // when its step is.
  const std::string query = query_sent ? json::Marshal(*in.query) : "";
  const std::string data = HasStep(row.op, forms::Step::kEncodeData) ? json::Marshal(*in.data) : "";
  switch (row.op.request) {
    case forms::Request::kQuery: {
      api::QueryRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.query(), query);
      break;
    }
    case forms::Request::kGetOrDelete: {
      api::GetOrDeleteRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.id(), in.id);
      break;
    }
    case forms::Request::kUpdate: {
      api::UpdateRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.id(), in.id);
      EXPECT_EQ(m.data(), data);
      break;
    }
    case forms::Request::kCreate: {
      api::CreateRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.data(), data);
      break;
    }
    case forms::Request::kEmpty:
    case forms::Request::kLoginUser:
      // A protobuf message with no field set serializes to zero bytes, so both types can be
      // checked without parsing.
      EXPECT_EQ(bytes, "");
      break;
    case forms::Request::kUpdateFilter: {
      api::UpdateFilter m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.query(), query);
      EXPECT_EQ(m.data(), data);
      break;
    }
    case forms::Request::kQueryData: {
      core::QueryDataRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.table(), in.table);
      EXPECT_EQ(m.query(), query);
      break;
    }
    case forms::Request::kGetOrDeleteData: {
      core::GetOrDeleteDataRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.table(), in.table);
      EXPECT_EQ(m.id(), in.id);
      break;
    }
    case forms::Request::kUpdateData: {
      core::UpdateDataRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.table(), in.table);
      EXPECT_EQ(m.id(), in.id);
      EXPECT_EQ(m.data(), data);
      break;
    }
    case forms::Request::kCreateData: {
      core::CreateDataRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.table(), in.table);
      EXPECT_EQ(m.data(), data);
      break;
    }
    case forms::Request::kMultiUpdateData: {
      core::MultiUpdateDataRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.table(), in.table);
      EXPECT_EQ(m.query(), query);
      EXPECT_EQ(m.data(), data);
      break;
    }
    case forms::Request::kQueryWarning: {
      warning::QueryWarningRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.query(), query);
      EXPECT_EQ(m.archive(), in.archive);
      break;
    }
    case forms::Request::kGetOrDeleteWarning: {
      warning::GetOrDeleteWarningRequest m;
      ASSERT_TRUE(m.ParseFromString(bytes));
      EXPECT_EQ(m.id(), in.id);
      EXPECT_EQ(m.archive(), in.archive);
      break;
    }
  }
}

TEST(OperationTable, SuccessSendsTheRequestAndGivesTheReply) {
  Fixture f;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.op.name);
    // The count 5 differs from the default 0, so a count that is lost shows up. One script serves
    // both project ids below.
    f.grpc.Script(row.op.method, Reply::Of(Response::Ok(R"({"ok":[1,"两"]})", 5)));
    for (const std::string project : {"p1", ""}) {
      Inputs in;
      forms::Outcome out;
      auto failure = FailureOf(f, row, in, project, &out);
      // An ASSERT in the test body ends the whole test, so the rows after the first unexpected
      // failure are not run.
      ASSERT_FALSE(failure) << failure->Text();
      auto call = f.grpc.LastCall(row.op.method);
      if (row.op.header == Header::kNone) {
        // Such a call carries no project header at all, not even "default", whichever project id
        // the loop uses.
        EXPECT_TRUE(call.Values("x-request-project").empty());
      } else {
        EXPECT_EQ(call.Values("x-request-project"), std::vector<std::string>{project.empty() ? "default" : project});
      }
      // The caller's token replaces the client's own for the calls that carry one.
      EXPECT_EQ(call.Values("authorization"),
                std::vector<std::string>{row.takes_token ? "user-token" : "service-token"});
      ExpectRequest(row, call.Request(), in);
      // Forms that do not decode must leave the target null, which marshals as "null". The others
      // must reproduce the reply's JSON exactly, including the non-ASCII text.
      EXPECT_EQ(json::Marshal(in.decoded), Decodes(row.op.gives) ? R"({"ok":[1,"两"]})" : "null");
      EXPECT_EQ(out.count, GivesCount(row.op.gives) ? 5 : 0);
      EXPECT_EQ(out.raw, GivesRaw(row.op.gives) ? R"({"ok":[1,"两"]})" : "");
    }
  }
}

TEST(OperationTable, StatusFalseGivesTheRowsFailureForm) {
  Fixture f;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.op.name);
    // An info with a formatting directive travels unchanged.
    f.grpc.Script(row.op.method, Reply::Of(Response::Failed(7, "信息 %d", "细节")));
    Inputs in;
    auto e = FailureOf(f, row, in);
    ASSERT_TRUE(e);
    // Text() is the same for both failure forms; they differ in message(), the codes and the
    // nested cause.
    EXPECT_EQ(e->Text(), "响应不成功, 细节");
    EXPECT_TRUE(in.decoded.is_null());
    if (row.op.failure == Failure::kInfo) {
      // For kInfo the reply's info becomes the message and its code 7 is not carried over. The
      // status text moves into a nested error, which has no cause of its own.
      EXPECT_EQ(e->message(), "信息 %d");
      EXPECT_EQ(e->code(), 0);
      EXPECT_EQ(e->status_code(), 0);
      ASSERT_TRUE(e->err());
      // err() is an exception_ptr, so the cause can be inspected only by rethrowing it; a cause of
      // another type would escape and fail the test.
      try {
        std::rethrow_exception(e->err());
      } catch (const errors::ResponseError& cause) {
        EXPECT_EQ(cause.message(), "响应不成功, 细节");
        EXPECT_FALSE(cause.err());
      }
    } else {
      EXPECT_EQ(e->message(), "响应不成功, 细节");
      // The plain form keeps the reply's code 7, sets status 400 and nests nothing; the info text
      // is not part of the message.
      EXPECT_EQ(e->code(), 7);
      EXPECT_EQ(e->status_code(), 400);
      EXPECT_FALSE(e->err());
    }
    EXPECT_TRUE(e->field().empty());
    EXPECT_FALSE(e->has_data());
  }
}

TEST(OperationTable, TransportAndInstanceFailures) {
  Fixture f;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.op.name);
    f.grpc.Script(row.op.method, Reply::Error(grpc::StatusCode::UNAVAILABLE, "断开"));
    Inputs in;
    auto e = FailureOf(f, row, in);
    ASSERT_TRUE(e);
    // The gRPC status is rendered as "rpc error: code = ... desc = ..." and put into the
    // placeholder of "请求错误, %s".
    EXPECT_EQ(e->Text(), "请求错误, rpc error: code = Unavailable desc = 断开");
    EXPECT_EQ(e->message(), e->Text());
    EXPECT_EQ(e->status_code(), 0);

    LoopbackService& service = f.ServiceOf(row.op);
    // The services are not reset, so the connection from the call above exists. A missing instance
    // thus shows as a request error, not as the connection step's message.
    service.SetNoInstance(true);
    e = FailureOf(f, row, in);
    // Switched back before the checks, because the token case below and later rows may use the
    // same service.
    service.SetNoInstance(false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Text(), "请求错误, no available instance of service " + service.Name());

    f.loopback->token().Fail("ak、sk错误");
    e = FailureOf(f, row, in);
    f.loopback->token().Fail(std::nullopt);
    // The script still answers UNAVAILABLE, so calls with the caller's token fail as well. What
    // matters is that the client's own token error is not what they report, since they do not need
    // that token.
    if (row.takes_token) {
      EXPECT_FALSE(e && e->Text().find("ak、sk错误") != std::string::npos);
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Text(), "请求错误, ak、sk错误");
    }
  }
}

TEST(OperationTable, DecodingFailures) {
  Fixture f;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.op.name);
    f.grpc.Script(row.op.method, Reply::Of(Response::Ok("{not json", 3)));
    Inputs in;
    forms::Outcome out;
    auto e = FailureOf(f, row, in, "p1", &out);
    // Forms that never decode must succeed on the same malformed bytes.
    if (!Decodes(row.op.gives)) {
      EXPECT_FALSE(e);
      continue;
    }
    ASSERT_TRUE(e);
    // Only the fixed prefix is compared, as the rest is the parser's own wording; the next check
    // makes sure that some detail follows it.
    EXPECT_EQ(e->Text().rfind("解析请求结果错误, ", 0), 0u) << e->Text();
    EXPECT_GT(e->Text().size(), std::string("解析请求结果错误, ").size());

    // No target: the get form gives the bytes back; the others fail at decoding.
    in.with_target = false;
    e = FailureOf(f, row, in, "p1", &out);
    if (row.op.gives == forms::Gives::kRaw || row.op.gives == forms::Gives::kRawLogged) {
      EXPECT_FALSE(e);
      // The earlier call failed and left out untouched, so these bytes come from the call without
      // a target, which skipped decoding.
      EXPECT_EQ(out.raw, "{not json");
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Text().rfind("解析请求结果错误, ", 0), 0u) << e->Text();
    }
  }
}

TEST(OperationTable, ArgumentChecksNeverDial) {
  Fixture f;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.op.name);
    bool first = true;
    // The query stays valid here, so a form that encodes it before its checks, such as
    // kTableDeleteMany, still reaches the first check.
    Inputs none;
    none.table = none.id = none.token = "";
    none.data.reset();
    std::string first_message;
    for (const auto& s : row.op.steps) {
      // Whatever follows the stub runs with a connection already made, so the zero-connects rule
      // holds only for steps before it.
      if (s.step == forms::Step::kStub) break;  // checks after the stub are covered below
      Inputs in;
      switch (s.step) {
        case forms::Step::kCheckTable: in.table = ""; break;
        case forms::Step::kCheckId: in.id = ""; break;
        case forms::Step::kCheckData: in.data.reset(); break;
        case forms::Step::kCheckToken: in.token = ""; break;
        // Continues the loop over the steps, not just the switch. Encoding steps therefore never
        // set first_message, which has to belong to an argument check.
        default: continue;
      }
      if (first) first_message = s.message;
      first = false;
      // Fresh services for each call, so that TotalConnects() counts this call alone.
      f.Reset();
      auto e = FailureOf(f, row, in);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Text(), s.message);
      EXPECT_EQ(e->message(), s.message);
      EXPECT_EQ(f.loopback->TotalConnects(), 0);
    }
    if (!first) {
      // With every checked argument missing, the first check speaks.
      f.Reset();
      auto e = FailureOf(f, row, none);
      ASSERT_TRUE(e);
      // Traced for kTableUpdate: the table, data and id checks are first tried singly, then all
      // three arguments are missing and "表为空" must win, because CheckTable comes first.
      EXPECT_EQ(e->Text(), first_message);
      EXPECT_EQ(f.loopback->TotalConnects(), 0);
    }
    EXPECT_TRUE(f.grpc.Calls().empty());
  }
}

TEST(OperationTable, EncodingAndConnectionFailuresInTheirOrder) {
  Fixture f;
  // JSON has no form for NaN, so an array holding it makes the encoding fail whichever argument it
  // is put in.
  const json::value nan = std::numeric_limits<double>::quiet_NaN();
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.op.name);
    // Records whether the stub step came before the current one. kQueryForm encodes first and
    // expects 0 connects; kUpdateForm encodes its data after the stub and expects 1.
    bool stub_seen = false;
    const char* stub_message = nullptr;
    for (const auto& s : row.op.steps) {
      if (s.step == forms::Step::kStub) {
        stub_seen = true;
        stub_message = s.message;
      }
      if (s.step != forms::Step::kEncodeQuery && s.step != forms::Step::kEncodeData) continue;
      Inputs in;
      (s.step == forms::Step::kEncodeQuery ? in.query : in.data) = json::array{nan};
      f.Reset();
      auto e = FailureOf(f, row, in);
      ASSERT_TRUE(e);
      if (s.with_detail) {
        // The encoder's wording is not fixed, so the test asks for the message up to its
        // placeholder and for some text after it.
        EXPECT_EQ(e->Text().rfind(Prefix(s.message), 0), 0u) << e->Text();
        EXPECT_GT(e->Text().size(), Prefix(s.message).size());
      } else {
        EXPECT_EQ(e->Text(), s.message);
      }
      // Encoding before the connection never dials; after it, the service was connected.
      EXPECT_EQ(f.loopback->TotalConnects(), stub_seen ? 1 : 0);
    }
    // Every form must contain a stub step; its message is also the format used for the connection
    // failure below.
    ASSERT_NE(stub_message, nullptr);

    // The reset comes before FailConnect because it replaces the service objects; the other way
    // round the scripted failure would be lost.
    f.Reset();
    f.ServiceOf(row.op).FailConnect("拒绝");
    Inputs in;
    auto e = FailureOf(f, row, in);
    ASSERT_TRUE(e);
    // With the default stub message this is "获取客户端错误,grpc.Dial error: 拒绝". Taking the format from
    // the row matters, since kStubThenQuery has a space after the comma.
    EXPECT_EQ(e->Text(), format::Sprintf(stub_message, "grpc.Dial error: 拒绝"));
    EXPECT_EQ(e->status_code(), 0);
    EXPECT_TRUE(f.grpc.Calls().empty());
  }
}

}  // namespace
