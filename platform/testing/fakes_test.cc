// The fakes speak real gRPC and HTTP: generated stubs and a curl request reach them, and
// they answer what was scripted and keep what arrived.
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <chrono>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "lib/errors/response_error.h"
#include "lib/http_client/client.h"
#include "lib/testing/http_client.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/loopback_services.h"

namespace {

using platform::fakes::FakeGrpcServer;
using platform::fakes::Reply;
using platform::fakes::Response;

// Deadlines are absolute times, so each is computed just before its call.
std::chrono::system_clock::time_point In(int seconds) {
  return std::chrono::system_clock::now() + std::chrono::seconds(seconds);
}

// Covers a unary call from both ends: what the stub gets back, and what the fake kept of the
// request.
TEST(FakeGrpcServer, AnswersTheScriptAndRecordsTheCall) {
  FakeGrpcServer fake;
  // The lambda is called on the spot, because Response::Ok sets only status, result and count;
  // code and info are added to show that they cross the wire too.
  fake.Script("/core.UserService/Query", Reply::Of([] { auto r = Response::Ok(R"({"a":1})", 3); r.code = 7; r.info = "i"; return r; }()));
  auto stub = core::UserService::NewStub(grpc::CreateChannel(fake.address(), grpc::InsecureChannelCredentials()));

  grpc::ClientContext c;
  c.set_deadline(In(30));
  c.AddMetadata("x-request-project", "p1");
  api::QueryRequest request;
  request.set_query("{}");
  api::Response reply;
  ASSERT_TRUE(stub->Query(&c, request, &reply).ok());
  EXPECT_TRUE(reply.status());
  EXPECT_EQ(reply.code(), 7);
  EXPECT_EQ(reply.result(), R"({"a":1})");
  EXPECT_EQ(reply.count(), 3);

  auto call = fake.LastCall("/core.UserService/Query");
  EXPECT_EQ(call.Values("x-request-project"), std::vector<std::string>{"p1"});
  // The fake stores serialized bytes, so the test parses them back with the generated type to
  // check the content.
  api::QueryRequest got;
  ASSERT_TRUE(got.ParseFromString(call.Request()));
  EXPECT_EQ(got.query(), "{}");

  // A ClientContext serves one call only, so the second call needs a new one.
  grpc::ClientContext c2;
  c2.set_deadline(In(30));
  auto status = stub->Get(&c2, api::GetOrDeleteRequest(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // Get has no script, yet the call is counted: recording does not depend on finding a handler.
  EXPECT_EQ(fake.CallCount("/core.UserService/Get"), 1u);
}

TEST(FakeGrpcServer, ErrorsDelaysAndHandlers) {
  FakeGrpcServer fake;
  fake.Script("/core.UserService/Delete", Reply::Error(grpc::StatusCode::UNAVAILABLE, "down"));
  // The four-second delay is well past the client's one-second deadline below, and still inside
  // the five seconds the fake's destructor grants to open calls.
  fake.Script("/core.UserService/Get", Reply::Of(Response::Ok()).After(std::chrono::seconds(4)));
  int n = 0;
  // Runs on a server thread, but the calls below are made one after another, so n needs no lock.
  fake.Script("/core.UserService/Create", [&n](const platform::fakes::ReceivedCall&) {
    auto r = Response::Ok();
    r.code = ++n;
    return Reply::Of(r);
  });
  auto stub = core::UserService::NewStub(grpc::CreateChannel(fake.address(), grpc::InsecureChannelCredentials()));
  api::Response reply;

  grpc::ClientContext c1;
  auto status = stub->Delete(&c1, api::GetOrDeleteRequest(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(status.error_message(), "down");

  grpc::ClientContext c2;
  c2.set_deadline(In(1));
  // The client gives up after about one second. The reply's alarm is still pending then, so the
  // fake's shutdown at the end of the test waits for it.
  EXPECT_EQ(stub->Get(&c2, api::GetOrDeleteRequest(), &reply).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);

  for (int i = 1; i <= 2; ++i) {
    grpc::ClientContext c;
    ASSERT_TRUE(stub->Create(&c, api::CreateRequest(), &reply).ok());
    // The handler runs once per call, so the code follows the counter: 1, then 2. A fixed Reply
    // would give the same code twice.
    EXPECT_EQ(reply.code(), i);
  }
}

// Runs a client stream and a server stream through the same generic service that answers unary
// calls.
TEST(FakeGrpcServer, BackupStreams) {
  FakeGrpcServer fake;
  fake.Script("/core.BackupService/Upload", Reply::Of(Response::Ok()));
  fake.Script("/core.BackupService/Download", Reply::Pieces({"ab", "", "cde"}));
  auto stub = core::BackupService::NewStub(grpc::CreateChannel(fake.address(), grpc::InsecureChannelCredentials()));

  grpc::ClientContext up;
  api::Response reply;
  auto writer = stub->Upload(&up, &reply);
  for (const char* chunk : {"12", "345"}) {
    core::UploadFileRequest m;
    m.set_data(chunk);
    ASSERT_TRUE(writer->Write(m));
  }
  // The half-close is what ends the fake's reading; without it no reply would be sent and Finish
  // would wait.
  ASSERT_TRUE(writer->WritesDone());
  ASSERT_TRUE(writer->Finish().ok());
  EXPECT_TRUE(reply.status());
  auto call = fake.LastCall("/core.BackupService/Upload");
  // Each Write arrives as a separate message, so the chunks are stored as two entries and not
  // joined.
  ASSERT_EQ(call.messages.size(), 2u);
  core::UploadFileRequest second;
  ASSERT_TRUE(second.ParseFromString(call.messages[1]));
  EXPECT_EQ(second.data(), "345");

  grpc::ClientContext down;
  auto reader = stub->Download(&down, api::GetOrDeleteRequest());
  std::string got;
  int pieces = 0;
  // Read returns false once the stream ends, so pieces counts messages, including the one with
  // empty data: three messages, but only "ab" and "cde" add text.
  for (core::DownloadFileResponse m; reader->Read(&m); ++pieces) got += m.data();
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(got, "abcde");
}

// Checks the plain HTTP side with one scripted path and one unscripted path.
TEST(FakeHttpServer, AnswersAndRecords) {
  platform::fakes::FakeHttpServer fake;
  fake.Script("/vsk/project", {200, R"([{"id":"p"}])"});
  http_test::Options options;
  options.headers = {"Authorization: Bearer t"};
  auto reply = http_test::Fetch("GET", "http://" + fake.address() + "/vsk/project?query=%7B%7D", options);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"([{"id":"p"}])");
  EXPECT_EQ(http_test::Fetch("GET", "http://" + fake.address() + "/other").status, 404);

  auto requests = fake.Requests();
  // The 404 for the unscripted path is logged as well, which makes two requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/vsk/project");
  // raw_query keeps the escapes as they were sent; only Query() decodes them.
  EXPECT_EQ(requests[0].raw_query, "query=%7B%7D");
  // The client sent "Authorization", but names are stored in lower case and have to be looked up
  // that way.
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer t");
}

// The HTTPS mode: a client trusting the test CA gets the scripted sequence; one trusting
// only another CA, or the system store alone, fails the handshake.
TEST(FakeHttpServer, HttpsWithTheTestCa) {
  platform::fakes::TestCa ca;
  platform::fakes::FakeHttpServer fake(ca.IssueLoopback());
  // Two different statuses make it visible which reply of the sequence was used: 500 first, then
  // 200 for every later request.
  fake.ScriptSequence("/token", {{500, R"({"errcode":40001})"}, {200, R"({"ok":1})"}});
  const std::string bundle = ::testing::TempDir() + "fake_https_ca.pem";
  ca.WriteBundle(bundle);
  // A second CA that did not issue the server's certificate, so a client trusting only this one
  // must refuse it.
  platform::fakes::TestCa other("another ca");
  const std::string other_bundle = ::testing::TempDir() + "fake_https_other_ca.pem";
  other.WriteBundle(other_bundle);

  http_client::Options trusting;
  trusting.ca_file = bundle;
  http_client::Client client(trusting);
  http_client::Request request;
  request.url = fake.base_url() + "/token?appid=a%20b";
  EXPECT_EQ(client.Do(request).status, 500);
  const http_client::Response second = client.Do(request);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"ok":1})");
  EXPECT_EQ(client.Do(request).status, 200);  // the last reply repeats
  ASSERT_EQ(fake.Count("/token"), 3u);
  // The raw query holds "a%20b", and Query turns the escape into a space.
  EXPECT_EQ(fake.Requests()[0].Query("appid"), "a b");

  // An empty ca_file stands for the case without a bundle of its own. The file name is streamed
  // into the assertion to show which case failed.
  for (const std::string& file : {other_bundle, std::string()}) {
    http_client::Options options;
    options.ca_file = file;
    http_client::Client stranger(options);
    EXPECT_THROW(stranger.Do(request), http_client::Error) << file;
  }
  // Still three: a failed handshake makes ServeOne return before Answer, so nothing is logged.
  EXPECT_EQ(fake.Count("/token"), 3u);
}

// Takes one service through a refused connection, a good one, no instance at all, and a REST
// error, with both fakes behind it.
TEST(LoopbackServices, ConnectFailureNoInstanceAndRest) {
  FakeGrpcServer grpc_fake;
  platform::fakes::FakeHttpServer http_fake;
  http_fake.Script("/core/t/schema", {409, R"({"code":5,"message":"taken"})"});
  platform::fakes::LoopbackServices loopback(grpc_fake.address(), http_fake.address());
  auto& core = loopback.service("core");

  core.FailConnect("refused");
  try {
    core.PickChannel();
    // Reached only if PickChannel did not throw; FAIL also returns from the test.
    FAIL() << "no error";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.Text(), "grpc.Dial error: refused");
  }
  // nullopt takes the scripted failure away, so the next PickChannel succeeds.
  core.FailConnect(std::nullopt);
  EXPECT_NE(core.PickChannel(), nullptr);
  // The refused attempt counts too, making two with the successful one.
  EXPECT_EQ(core.connects(), 2);
  core.SetNoInstance(true);
  EXPECT_THROW(core.PickChannel(), std::runtime_error);

  try {
    // REST still reaches the HTTP fake although no instance is set for channels. The 409 must
    // surface as a ResponseError carrying the status together with the code and message from the
    // JSON body.
    core.Rest().Do(ctx::Background(), {"GET", "/core/t/schema", "", {}});
    FAIL() << "no error";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.status_code(), 409);
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(e.message(), "taken");
  }
  // The gRPC steps above never touch the HTTP fake, so entry 0 is the REST call; at() would throw
  // if nothing had arrived.
  auto sent = http_fake.Requests().at(0);
  EXPECT_EQ(sent.Header("authorization"), "Bearer service-token");
  EXPECT_EQ(sent.Header("request-type"), "service");
}

}  // namespace
