// The fixed unary chain on a loopback server: the order of the filters, the error answer
// and its localisation, the frame's own answers and the per-call time limit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "api/api.pb.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/grpc/app.h"
#include "lib/grpc/middleware.h"
#include "lib/grpc/peer.h"
#include "lib/grpc/test_support.h"
#include "lib/http/middleware.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/testing/servers.h"

namespace rpc {
namespace {

using rpc_test::CallRaw;

// The name is bare, without its service: the server joins it to the service it is added under, so
// "Get" is reached as /grpctest.Items/Get.
rpc::MethodBinding Unary(std::string name, UnaryHandler op) {
  MethodBinding b;
  b.name = std::move(name);
  b.unary = std::move(op);
  return b;
}

// The reply is held as a plain protobuf Message and the cast is unchecked, so this fits only
// methods that answer with api::Response.
api::Response& ReplyOf(UnaryCall& call) { return static_cast<api::Response&>(*call.reply); }

// The channel is declared last, so this reference to it is dropped before the server is destroyed.
struct Served {
  std::unique_ptr<GrpcServer> server;
  std::shared_ptr<grpc::Channel> channel;
};

// Starts a loopback server with exactly the filters passed in; an empty chain leaves the operation
// with none in front. The default timeout of 0 means no time limit.
Served Serve(std::vector<UnaryMiddleware> chain, std::vector<MethodBinding> methods,
             std::chrono::seconds timeout = std::chrono::seconds(0)) {
  Served s;
  // Port 0 lets the system pick a free port, so tests do not compete for a fixed one.
  s.server = std::make_unique<GrpcServer>(GrpcServerOptions{"127.0.0.1", 0, timeout, std::move(chain)});
  s.server->Add(ServiceBinding{"grpctest.Items", std::move(methods)});
  s.server->Start();
  // The address is asked for only after Start, once the port has been chosen.
  s.channel = rpc_test::Dial(s.server->address());
  return s;
}

// A locale folder with the given files (name -> content), removed at the end.
class LocaleDir {
 public:
  using Files = std::map<std::string, std::string>;
  explicit LocaleDir(const Files& files)
      : path_(testing_support::MakeTempDir("grpc-locales")) {
    // Each stream is a temporary that closes at the end of its statement, so every file is
    // complete before BuildChain reads the folder.
    for (const auto& [name, text] : files) std::ofstream(path_ + "/" + name) << text;
  }
  ~LocaleDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Records admissions instead of counting them (the Redis store has its own tests).
class RecordingStore : public http::RateLimitStore {
 public:
  explicit RecordingStore(std::function<void(const std::string&)> record) : record_(std::move(record)) {}
  // Admits every call whatever the count, so a limiter using this store has no effect on the call
  // beyond the recorded key.
  http::LimitResult Allow(const std::string& key, int64_t) override {
    record_(key);
    return {true, 1, -1};
  }

 private:
  std::function<void(const std::string&)> record_;
};

// One failing call leaves an entry at the limiter, the given filter and the operation, so the
// order of the entries is the order of the chain.
TEST(GrpcChain, FiltersRunInTheirFixedOrder) {
  std::mutex mu;
  std::vector<std::string> seen;
  auto record = [&](std::string s) {
    // The entries are added on the server's threads while the vector belongs to the test's thread.
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(std::move(s));
  };
  LocaleDir locales(LocaleDir::Files{{"zh.yaml", "100030002: 找不到资源\n"}});
  http::Settings config;
  config.locale_dir = locales.path();
  config.rate_limiter.count = 5;
  UnaryMiddleware given = [&](UnaryCall& call, const UnaryHandler& next) {
    // A value missing from the context comes back as null and is recorded as an empty field, so
    // the comparison below shows which one was lost.
    const std::string* trace = call.context.Get(logger::kTraceIDKey);
    const std::string* project = call.context.Get(logger::kProjectKey);
    record("given trace=" + (trace ? *trace : "") + " project=" + (project ? *project : ""));
    next(call);
  };
  auto store = std::make_shared<RecordingStore>([&](const std::string& key) { record("limiter " + key); });
  Served s = Serve(BuildChain(config, Grpc{nullptr, {given}}, store),
                   {Unary("Get", [&](UnaryCall& call) {
                     record(std::string("operation ") + std::string(call.method));
                     // Thrown after the entry is recorded, so the same call also exercises the
                     // error answer on its way back out.
                     throw errors::ErrNotFound;
                   })});

  api::Response reply;
  auto status = rpc_test::CallMethod(*s.channel, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply,
                     {{"x-request-project", "p1"},
                      {"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"}});

  // The operation threw, yet the gRPC status is OK: the error answer completes the call and the
  // failure travels in the reply.
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The trace id is the second field of the traceparent sent above. The project p1 appears both in
  // the limiter's key and in the context the given filter sees.
  EXPECT_EQ(seen, (std::vector<std::string>{"limiter rate:p1:rate",
                                             "given trace=0af7651916cd43dd8448eb211c80319c project=p1",
                                             "operation /grpctest.Items/Get"}));
  // The failure became the reply inside the limiter, localised from the folder.
  EXPECT_FALSE(reply.status());
  EXPECT_EQ(reply.code(), 100030002);
  EXPECT_EQ(reply.info(), "找不到资源");
  EXPECT_EQ(reply.detail(), "资源不存在");
}

// What a call answers, for one failure or result of the operation (or of a given
// filter), a locale folder and the caller's "lang".
TEST(GrpcChain, ErrorAnswers) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::string lang;
    std::function<void(UnaryCall&)> op;
    bool refused_by_given_filter;
    int code;
    std::string info, detail, result;
  };
  const std::string zh = "100030002: 找不到资源\n401: 请先登录\n";
  // Info is the localised text and detail the error's own. With no "lang" sent, zh.yaml is used,
  // so 100030002 gives that file's text. When the language has no file ("fr", or a folder without
  // zh.yaml), the code becomes 400 and info repeats the error's own text. When the file exists but
  // lacks the entry ("en" with only code 1), the code stays 100030002 and only the text falls
  // back.
  const Case cases[] = {
      {"a standard error localised in Chinese", {{"zh.yaml", zh}}, "",
       [](UnaryCall&) { throw errors::ErrNotFound; }, false, 100030002, "找不到资源", "资源不存在", ""},
      {"a language without a file", {{"zh.yaml", zh}}, "fr", [](UnaryCall&) { throw errors::ErrNotFound; }, false,
       400, "资源不存在", "资源不存在", ""},
      {"a folder without Chinese", {{"en.yaml", "100030002: not found\n"}}, "",
       [](UnaryCall&) { throw errors::ErrNotFound; }, false, 400, "资源不存在", "资源不存在", ""},
      {"only the language's own file is asked", {{"zh.yaml", zh}, {"en.yaml", "1: one\n"}}, "en",
       [](UnaryCall&) { throw errors::ErrNotFound; }, false, 100030002, "资源不存在", "资源不存在", ""},
      {"a foreign error", {{"zh.yaml", zh}}, "", [](UnaryCall&) { throw std::runtime_error("boom"); }, false, 400,
       "boom", "boom", ""},
      {"a refusal of a given filter is a reply", {{"zh.yaml", zh}}, "", [](UnaryCall&) {}, true, 401, "请先登录",
       "无访问权限", ""},
      {"an escaped apostrophe in a result is restored", {{"zh.yaml", zh}}, "",
       [](UnaryCall& call) {
         ReplyOf(call).set_status(true);
         // Each "u+0027" becomes an apostrophe and a literal one is left alone: "itu+0027s" turns
         // into "it's", and "u+0027x'" into "'x'".
         ReplyOf(call).set_result(R"({"name":"itu+0027s u+0027x'"})");
       },
       false, 0, "", "", R"({"name":"it's 'x'"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocaleDir locales(c.files);
    http::Settings config;
    config.locale_dir = locales.path();
    std::vector<UnaryMiddleware> given;
    if (c.refused_by_given_filter) {
      // Throws without calling next, so the operation never runs. The 401 expected for this case
      // is looked up in zh.yaml like any other code.
      given.push_back([](UnaryCall&, const UnaryHandler&) { throw errors::ErrNoPerm; });
    }
    Served s = Serve(BuildChain(config, Grpc{nullptr, given}, nullptr), {Unary("Get", c.op)});
    rpc_test::Metadata md;
    // An empty lang sends no metadata entry at all, which tests the default language rather than
    // an empty value.
    if (!c.lang.empty()) md.emplace("lang", c.lang);
    api::Response reply;
    auto status = rpc_test::CallMethod(*s.channel, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply, md);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(reply.code(), c.code);
    EXPECT_EQ(reply.info(), c.info);
    EXPECT_EQ(reply.detail(), c.detail);
    EXPECT_EQ(reply.result(), c.result);
    // Only the case that succeeds has a result, so a non-empty result doubles as the expected
    // status.
    EXPECT_EQ(reply.status(), !c.result.empty());
    EXPECT_EQ(reply.count(), 0);
  }
}

// Outside debug mode a reply holds the service's own texts only: what a library or another
// server said, as a cause or as the text of a plain error, stays in the log.
TEST(GrpcChain, ReleaseRepliesHoldOnlyTheServiceTexts) {
  // The file's presence turns the error answer on, but its one entry matches none of the codes
  // thrown below, so the replies show the errors' own texts or the generic ones.
  LocaleDir locales(LocaleDir::Files{{"zh.yaml", "1: a\n"}});
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::string info, detail;
  };
  // The address in this text makes a leak visible: neither info nor detail may contain any of it.
  const auto outside = [] { return std::make_exception_ptr(std::runtime_error("dial 127.0.0.1:6379: refused")); };
  // A plain error, or a cause wrapped with an empty message, gives the generic text in both
  // fields. A wrapped message below 500 appears in both. At 500, info keeps the service's message
  // while detail becomes the generic server error.
  const Case cases[] = {
      {"a library's error", [] { throw std::runtime_error("dial 127.0.0.1:6379: refused"); }, "请求发生错误",
       "请求发生错误"},
      {"a service message over a library cause",
       [&] { throw errors::WrapResponse(outside(), 401, 100010003, nullptr, "store错误"); }, "store错误", "store错误"},
      {"a cause without a message", [&] { throw errors::WrapResponse(outside(), 400, 100030001, nullptr, ""); },
       "请求发生错误", "请求发生错误"},
      {"a server error", [&] { throw errors::WrapResponse(outside(), 500, 500, nullptr, "写入失败"); }, "写入失败",
       "服务器发生错误"},
      {"the service's own error", [] { throw errors::ErrNotFound; }, "资源不存在", "资源不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    http::Settings config;
    config.locale_dir = locales.path();
    // With run_mode left at its default, as in ErrorAnswers, a plain error's text does reach the
    // reply ("boom" there).
    config.run_mode = "release";
    // The operation refers to c by reference; the server is destroyed at the end of each pass,
    // before the loop moves to the next case.
    Served s = Serve(BuildChain(config, Grpc{}, nullptr), {Unary("Get", [&](UnaryCall&) { c.fail(); })});
    api::Response reply;
    ASSERT_TRUE(rpc_test::CallMethod(*s.channel, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply).ok());
    EXPECT_FALSE(reply.status());
    EXPECT_EQ(reply.info(), c.info);
    EXPECT_EQ(reply.detail(), c.detail);
  }
}

// An unsafe project id is refused before it names a log context or a limiter budget.
TEST(GrpcChain, AnUnsafeProjectIsRefusedBeforeTheLimiterAndTheLogContext) {
  LocaleDir locales(LocaleDir::Files{{"zh.yaml", "1: a\n"}});
  http::Settings config;
  config.locale_dir = locales.path();
  // The limiter has to be in the chain for this test: without it the list of keys would be empty
  // for the wrong reason.
  config.rate_limiter.count = 5;
  std::mutex mu;
  std::vector<std::string> keys;
  auto store = std::make_shared<RecordingStore>([&](const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    keys.push_back(key);
  });
  // Atomic because the operation would increment it on a server thread while the test reads it on
  // its own.
  std::atomic<int> runs{0};
  Served s = Serve(BuildChain(config, Grpc{}, store), {Unary("Get", [&](UnaryCall&) { ++runs; })});
  api::Response reply;
  // In the limiter's key form this id would give "rate:a:b;drop:rate", where the extra colon blurs
  // the bounds of the project field.
  ASSERT_TRUE(rpc_test::CallMethod(*s.channel, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply,
                   {{"x-request-project", "a:b;drop"}})
                  .ok());
  EXPECT_FALSE(reply.status());
  EXPECT_EQ(reply.detail(), "项目ID格式不正确");
  EXPECT_EQ(runs, 0);
  std::lock_guard<std::mutex> lock(mu);
  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(keys.empty()) << keys.front();
}

// The peer's address reaches the operation from the transport, whatever the metadata claims.
TEST(GrpcChain, TheOperationSeesThePeersAddress) {
  // The starting value tells an operation that never ran from one that saw an empty address.
  std::string seen = "unset";
  // The chain is empty, so the address must be put into the context by the server itself and not
  // by a filter.
  Served s = Serve({}, {Unary("Get", [&](UnaryCall& call) { seen = PeerAddressOf(call.context); })});
  api::Response reply;
  ASSERT_TRUE(rpc_test::CallMethod(*s.channel, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply,
                   {{"x-forwarded-for", "10.9.9.9"}, {"x-real-ip", "10.9.9.9"}})
                  .ok());
  EXPECT_EQ(seen, "127.0.0.1");
  EXPECT_EQ(PeerAddressOf(ctx::Context()), "") << "a call made in process";

  // The scheme and the port are dropped, and so are the brackets of an IPv6 address, plain or
  // percent-encoded as %5B and %5D. A unix socket gives "unix" without its path, a missing port is
  // accepted, and text without a known scheme comes back unchanged.
  const struct {
    const char* peer;
    const char* address;
  } cases[] = {
      {"ipv4:127.0.0.1:50051", "127.0.0.1"}, {"ipv6:[::1]:50051", "::1"},
      {"ipv6:%5Bfe80::1%5D:7", "fe80::1"},    {"unix:/run/core.sock", "unix"},
      {"ipv4:10.0.0.2", "10.0.0.2"},          {"other", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerAddress(c.peer), c.address) << c.peer;
}

TEST(GrpcChain, LocaleFolderProblemsStopStartUp) {
  // The zh.yaml beside it is valid, so the failure has to come from the second file's name.
  LocaleDir bad(LocaleDir::Files{{"zh.yaml", "1: a\n"}, {"not a tag!.yaml", "1: b\n"}});
  http::Settings config;
  config.locale_dir = bad.path();
  // The throw comes from building the chain, before a server exists, so a bad folder cannot
  // surface later as a failing call.
  EXPECT_ANY_THROW(BuildChain(config, Grpc{}, nullptr));

  // Here the name is a valid language tag and the content is not valid YAML, because the bracket
  // never closes.
  LocaleDir broken(LocaleDir::Files{{"zh.yaml", "1: [unclosed\n"}});
  config.locale_dir = broken.path();
  EXPECT_ANY_THROW(BuildChain(config, Grpc{}, nullptr));
}

// Without a locale folder there is no error answer: failures are gRPC errors.
TEST(GrpcChain, WithoutLocalesFailuresAreStatuses) {
  http::Settings config;
  // A folder that does not exist is accepted at start-up, unlike one with a bad file in it:
  // BuildChain returns a chain without the error answer.
  config.locale_dir = "/nonexistent/locales";
  Served s = Serve(BuildChain(config, Grpc{}, nullptr), {Unary("Get", [](UnaryCall&) { throw errors::ErrNotFound; })});
  api::Response reply;
  auto status = rpc_test::CallMethod(*s.channel, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply);
  // An error that carries no gRPC code of its own arrives as UNKNOWN with its own text as the
  // message.
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), "资源不存在");
}

// The frame's own answers: before any filter (undecodable bytes), past the error answer
// (not implemented), a fault caught by recovery, a call without a project.
TEST(GrpcChain, FrameAnswers) {
  LocaleDir locales(LocaleDir::Files{{"zh.yaml", "1: a\n"}});
  http::Settings config;
  config.locale_dir = locales.path();
  // The two counters show how far a call got: neither moves when the request is turned away before
  // the chain.
  std::atomic<int> filter_runs{0};
  std::atomic<int> operation_runs{0};
  UnaryMiddleware counting = [&](UnaryCall& call, const UnaryHandler& next) {
    ++filter_runs;
    next(call);
  };
  Served s = Serve(BuildChain(config, Grpc{nullptr, {counting}}, nullptr),
                   {Unary("Get",
                          [&](UnaryCall& call) {
                            ++operation_runs;
                            // The cast is unchecked and relies on the frame having decoded the
                            // bytes into Get's request type.
                            const auto& req = static_cast<const api::GetOrDeleteRequest&>(*call.request);
                            ReplyOf(call).set_status(true);
                            ReplyOf(call).set_result("{\"id\":\"" + req.id() + "\"}");
                          }),
                    Unary("Query", [](UnaryCall&) { throw 42; })});

  // Field 1 claims 5 bytes and brings one.
  auto bad = CallRaw(*s.channel, "/grpctest.Items/Get", std::string("\x0a\x05x", 3));
  // Decoding comes before the chain, so no error answer can turn this into a reply, even though a
  // locale folder is set.
  EXPECT_EQ(bad.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(filter_runs, 0);
  EXPECT_EQ(operation_runs, 0);

  std::string reply_bytes;
  // Zero bytes are a valid protobuf message with every field at its default, so id is empty and
  // the call must not be treated as undecodable.
  auto empty = CallRaw(*s.channel, "/grpctest.Items/Get", "", &reply_bytes);
  ASSERT_TRUE(empty.ok()) << empty.error_message();
  api::Response reply;
  ASSERT_TRUE(reply.ParseFromString(reply_bytes));
  EXPECT_EQ(reply.result(), R"({"id":""})") << "a zero-byte request reaches the operation";

  auto unbound = CallRaw(*s.channel, "/grpctest.Items/Unbound", "");
  EXPECT_EQ(unbound.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // The text holds the bare method name, not the full path that was called.
  EXPECT_EQ(unbound.error_message(), "method Unbound not implemented");

  // A fault of the operation is an answer too.
  auto fault = CallRaw(*s.channel, "/grpctest.Items/Query", "", &reply_bytes);
  ASSERT_TRUE(fault.ok()) << fault.error_message();
  // ParseFromString clears the message first, so reusing reply carries nothing over from the
  // earlier call.
  ASSERT_TRUE(reply.ParseFromString(reply_bytes));
  EXPECT_FALSE(reply.status());
  // The operation throws an int, which has no text to pass on, so a fixed one stands in.
  EXPECT_EQ(reply.detail(), "unknown error");
  auto unknown_service = CallRaw(*s.channel, "/grpctest.Missing/Query", "");
  // Only the code is checked for a service that was never added; its message is not part of what
  // is expected here.
  EXPECT_EQ(unknown_service.error_code(), grpc::StatusCode::UNIMPLEMENTED);

  // An unsafe project id is refused like on HTTP, as a reply.
  auto unsafe = CallRaw(*s.channel, "/grpctest.Items/Get", "", &reply_bytes, {{"x-request-project", "a;drop"}});
  ASSERT_TRUE(unsafe.ok());
  ASSERT_TRUE(reply.ParseFromString(reply_bytes));
  EXPECT_FALSE(reply.status());
  EXPECT_EQ(reply.detail(), "项目ID格式不正确");
}

// Fails inside the limiter, which sits outside the error answer, and with an int, so a handler for
// std::exception alone would miss it.
class ThrowingStore : public http::RateLimitStore {
 public:
  http::LimitResult Allow(const std::string&, int64_t) override { throw 42; }
};

// A fault outside the error answer is caught by recovery: logged with "[panic]", answered
// as a status, and the server goes on serving.
TEST(GrpcChain, RecoveryAnswersAFaultAsAStatus) {
  // The default logger is replaced so that what recovery logs can be read back from memory.
  auto memory = std::make_shared<logger::MemoryWriter>();
  logger::SetDefault(logger::NewLogger(memory, logger::Form::kText));
  http::Settings config;
  Served s = Serve(BuildChain(config, Grpc{}, std::make_shared<ThrowingStore>()),
                   {Unary("Get", [](UnaryCall& call) { ReplyOf(call).set_status(true); })});
  // The second round shows that the first fault did not stop the server.
  for (int i = 0; i < 2; ++i) {
    auto fault = CallRaw(*s.channel, "/grpctest.Items/Get", "");
    EXPECT_EQ(fault.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(fault.error_message(), "unknown error");
  }
  auto lines = memory->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("[panic]: unknown error"), std::string::npos) << lines.front();
  // Puts a fresh writer in place, so later tests do not log into the one examined here.
  logger::SetDefault(logger::NewLogger(std::make_shared<logger::MemoryWriter>(), logger::Form::kText));
}

// Calls the filter directly, without a server: a default-built context holds no incoming metadata,
// which is the case being tested.
TEST(GrpcChain, ProjectFilterNeedsMetadata) {
  UnaryCall call;
  api::Response reply;
  call.reply = &reply;
  bool reached = false;
  auto chain = Chain({ProjectMiddleware()}, [&](UnaryCall&) { reached = true; });
  try {
    chain(call);
    // Reached only if the filter lets the call through; FAIL records the failure and returns from
    // the test.
    FAIL() << "no error";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.message(), "无法获取元数据");
  }
  EXPECT_FALSE(reached);
}

TEST(GrpcChain, SkipHandlerAsksInOrder) {
  UnaryCall call;
  int asked = 0;
  Skipper no = [&](const UnaryCall&) { ++asked; return false; };
  Skipper yes = [&](const UnaryCall&) { ++asked; return true; };
  EXPECT_FALSE(SkipHandler(call, {}));
  // The first skipper says no and the second yes, so the third is never asked and the count stops
  // at 2.
  EXPECT_TRUE(SkipHandler(call, {no, yes, no}));
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(SkipHandler(call, {no}));
}

TEST(GrpcServerTimeout, AnOperationOutlivingTheLimitEndsWithDeadlineExceeded) {
  // The operation uses these by reference. They are declared before the server and so are
  // destroyed after it.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  Served s = Serve({}, {Unary("Get",
                             [&](UnaryCall& call) {
                               std::unique_lock<std::mutex> lock(mu);
                               // This wait has no limit of its own, so only the server's
                               // one-second timeout can end the call for the client.
                               cv.wait(lock, [&] { return release; });
                               ReplyOf(call).set_status(true);
                             }),
                        Unary("Query", [](UnaryCall& call) { ReplyOf(call).set_status(true); })},
                   std::chrono::seconds(1));
  api::Response reply;
  auto slow = rpc_test::CallMethod(*s.channel, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply);
  EXPECT_EQ(slow.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  // Get is still blocked at this point, so this also shows that a timed-out operation does not
  // hold up the next call.
  auto quick = rpc_test::CallMethod(*s.channel, "/grpctest.Items/Query", api::QueryRequest(), reply);
  EXPECT_TRUE(quick.ok());
  EXPECT_TRUE(reply.status());
  {
    std::lock_guard<std::mutex> lock(mu);
    // Must happen before the test ends, or the operation would go on waiting with nothing left to
    // wake it.
    release = true;
  }
  cv.notify_all();
}

TEST(GrpcServer, HeldOperationsLeaveOtherCallsAnswered) {
  // Without a time limit: operations held at once, more than the one the library's thread
  // runs, and a further call still answered while they are.
  constexpr int kHeld = 4;
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool release = false;
  Served s = Serve({}, {Unary("Get",
                             [&](UnaryCall& call) {
                               std::unique_lock<std::mutex> lock(mu);
                               ++entered;
                               // One condition variable serves both directions: it tells the test
                               // that another operation has entered, and later tells the
                               // operations to finish.
                               cv.notify_all();
                               // The limit keeps a failing run from hanging. It is longer than the
                               // test's own 60 seconds, so operations are still held while the
                               // test waits for all four.
                               cv.wait_for(lock, std::chrono::seconds(120), [&] { return release; });
                               ReplyOf(call).set_status(true);
                             }),
                        Unary("Query", [](UnaryCall& call) { ReplyOf(call).set_status(true); })});
  std::vector<std::thread> held;
  // Sized in advance, so each thread writes only its own element and the vector never reallocates
  // under them.
  std::vector<grpc::Status> statuses(kHeld);
  for (int i = 0; i < kHeld; ++i) {
    // The index is captured by value because the loop changes it while the threads are already
    // running.
    held.emplace_back([&, i] {
      api::Response reply;
      statuses[i] = rpc_test::CallMethod(*s.channel, "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply);
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    // A non-fatal check on purpose of the cleanup below: returning here would destroy threads not
    // yet joined, which terminates the process.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered == kHeld; }));
  }
  api::Response reply;
  // Sent while the held operations are still waiting, since release is set only afterwards.
  auto quick = rpc_test::CallMethod(*s.channel, "/grpctest.Items/Query", api::QueryRequest(), reply);
  EXPECT_TRUE(quick.ok()) << quick.error_message();
  EXPECT_TRUE(reply.status());
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // Joining comes after the release, or it would wait for the operations' own limit, and before
  // the statuses are read, since the threads write them.
  for (auto& t : held) t.join();
  for (const auto& st : statuses) EXPECT_TRUE(st.ok()) << st.error_message();
}

}  // namespace
}  // namespace rpc
