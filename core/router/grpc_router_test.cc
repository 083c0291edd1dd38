// The core's gRPC services as a caller of the platform reaches them: every operation at
// its full name, the not-implemented answers, the stream operations of backups.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "core/router/grpc_router.h"
#include "core/router/module.h"
#include "lib/errors/response_error.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"

namespace router {
namespace {

using rpc_test::CallRaw;

// A router that lets every caller pass, with the server and client channel for it. Start is
// separate because operations have to be served before the server registers them. Members are
// destroyed in reverse order: the channel, then the server, then the fixture's share of the
// router.
struct Served {
  std::shared_ptr<GrpcRouter> router = [] {
    auto r = std::make_shared<GrpcRouter>();
    r->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    return r;
  }();
  std::unique_ptr<rpc::GrpcServer> server;
  std::shared_ptr<grpc::Channel> channel;

  void Start() {
    http::Settings config;
    config.server.grpc.host = "127.0.0.1";
    // Without CORE_SOURCE_DIR the locales are looked for under the working directory.
    config.locale_dir = std::string(getenv("CORE_SOURCE_DIR") ? getenv("CORE_SOURCE_DIR") : ".") + "/locales";
    server = rpc::InitGrpcServer(config, rpc::Grpc{router, {}}, nullptr);
    server->Start();
    // No port is configured here, so the address to dial is asked of the server after it has
    // started.
    channel = rpc_test::Dial(server->address());
  }
};

// Records which operation a call reached.
class TableData : public core::TableDataServiceServer {
 public:
  // The reply carries the operation's own name and the table, so a call routed to the wrong method
  // shows in the result text.
  void Query(const ctx::Context&, const core::QueryDataRequest& r, api::Response& reply) override {
    reply.set_status(true);
    reply.set_result("Query " + r.table());
  }
  void QueryByDB(const ctx::Context&, const core::QueryDataRequest& r, api::Response& reply) override {
    reply.set_status(true);
    reply.set_result("QueryByDB " + r.table());
  }
};

// Overrides only Get, to show how an error thrown by a unary provider reaches the caller.
class FailingUsers : public core::UserServiceServer {
 public:
  void Get(const ctx::Context&, const api::GetOrDeleteRequest&, api::Response&) override {
    throw errors::ErrNotFound;
  }
};

// Walks the descriptors of the proto file, so an operation added there is called without a change
// here, though the two totals at the end then have to be raised.
TEST(GrpcRouter, EveryCoreOperationAnswersAtItsFullName) {
  Served s;
  s.Start();
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName("core/core.proto");
  ASSERT_NE(file, nullptr);
  int reached = 0;
  std::vector<std::string> services;
  for (int i = 0; i < file->service_count(); ++i) {
    const auto* service = file->service(i);
    if (service->name() == "TaskManagerService") continue;
    services.push_back(service->name());
    for (int j = 0; j < service->method_count(); ++j) {
      const auto* m = service->method(j);
      const std::string path = "/" + service->full_name() + "/" + m->name();
      grpc::Status status;
      // The stream branches call Upload and Download by stub and do not use the path. Another
      // client-streaming operation would receive Upload's message and fail the comparison below,
      // so it needs a branch of its own.
      if (m->client_streaming()) {
        grpc::ClientContext c;
        auto stub = core::BackupService::NewStub(s.channel);
        api::Response reply;
        auto writer = stub->Upload(&c, &reply);
        writer->WritesDone();
        status = writer->Finish();
      } else if (m->server_streaming()) {
        grpc::ClientContext c;
        auto reader = core::BackupService::NewStub(s.channel)->Download(&c, api::GetOrDeleteRequest());
        core::DownloadFileResponse piece;
        // Reads until the stream ends, since the final status is only there to collect after the
        // last message.
        while (reader->Read(&piece)) {
        }
        status = reader->Finish();
      } else {
        status = CallRaw(*s.channel, path, "");
      }
      EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << path;
      EXPECT_EQ(status.error_message(), "method " + m->name() + " not implemented") << path;
      ++reached;
    }
  }
  EXPECT_EQ(reached, 83);
  EXPECT_EQ(services.size(), 15u);

  auto task_manager = CallRaw(*s.channel, "/core.TaskManagerService/Query", "");
  EXPECT_EQ(task_manager.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // The code is the same as for an unserved operation, so the text is what tells them apart: this
  // service was not registered at all.
  EXPECT_NE(task_manager.error_message(), "method Query not implemented") << "grpc++'s own answer";
}

// Lists two of the provider's operations, with different kinds, so the tests can tell a served
// operation from one that is merely bound.
const GrpcMethods kTableDataReads = {"core.TableDataService",
                                     {{"Query", frame::Access::kUser}, {"QueryByDB", frame::Access::kService}}};

// Follows two providers through the server: one that answers, one that throws. Both have to be
// served before Start, which registers what the router holds at that moment.
TEST(GrpcRouter, ProvidersAnswerTheOperationsTheyServe) {
  Served s;
  s.router->Serve(core::Bind(std::make_shared<TableData>()), kTableDataReads);
  s.router->Serve(core::Bind(std::make_shared<FailingUsers>()), {"core.UserService", {{"Get", frame::Access::kUser}}});
  s.Start();
  auto tables = core::TableDataService::NewStub(s.channel);
  core::QueryDataRequest q;
  q.set_table("t1");
  api::Response a, b;
  ASSERT_TRUE(rpc_test::Call(*tables, &core::TableDataService::Stub::Query, q, a).ok());
  ASSERT_TRUE(rpc_test::Call(*tables, &core::TableDataService::Stub::QueryByDB, q, b).ok());
  EXPECT_EQ(a.result(), "Query t1");
  EXPECT_EQ(b.result(), "QueryByDB t1");

  auto users = core::UserService::NewStub(s.channel);
  api::Response failed;
  // A thrown ErrNotFound comes back as a successful gRPC call whose reply has status false and the
  // error's code. The streams in BackupStreams behave differently and end with an error status.
  ASSERT_TRUE(rpc_test::Call(*users, &core::UserService::Stub::Get, api::GetOrDeleteRequest(), failed).ok());
  EXPECT_FALSE(failed.status());
  EXPECT_EQ(failed.code(), 100030002);

  // The provider's other operations stay unserved, as do the operations nobody serves.
  api::Response none;
  // Get is in the binding of TableData but not in kTableDataReads, so the router keeps the
  // default.
  const auto unserved =
      rpc_test::Call(*tables, &core::TableDataService::Stub::Get, core::GetOrDeleteDataRequest(), none);
  EXPECT_EQ(unserved.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(unserved.error_message(), "method Get not implemented");
  const auto ops = s.router->Operations();
  // Dereferences the match at once, so both names have to belong to an operation in the list.
  const auto of = [&](const std::string& service, const std::string& method) {
    return *std::find_if(ops.begin(), ops.end(),
                         [&](const auto& o) { return o.service == service && o.method == method; });
  };
  EXPECT_EQ(of("core.TableDataService", "QueryByDB").access, frame::Access::kService);
  EXPECT_TRUE(of("core.TableDataService", "QueryByDB").served);
  EXPECT_FALSE(of("core.TableDataService", "Get").served);
  // KindOf gives an unserved operation kPublic, whatever the other operations of its service
  // require.
  EXPECT_EQ(of("core.TableDataService", "Get").access, frame::Access::kPublic);
}

// One service's operations may come from several domains, each operation from one; a
// table naming another service, an operation the service lacks or one without a kind
// stops the start.
TEST(GrpcRouter, ServingRefusesWhatCannotBeServed) {
  // No access check is set: Serve does not look at it, only registration does.
  GrpcRouter r;
  const auto bound = [] { return core::Bind(std::make_shared<core::AppServiceServer>()); };
  r.Serve(bound(), {"core.AppService", {{"GetToken", frame::Access::kPublic}}});
  // A second call for the same service adds to the first, leaving GetToken and Query both served.
  // The "served twice" case below depends on GetToken being there already.
  r.Serve(bound(), {"core.AppService", {{"Query", frame::Access::kUser}}});
  const struct {
    const char* name;
    GrpcMethods methods;
  } cases[] = {
      {"served twice", {"core.AppService", {{"GetToken", frame::Access::kPublic}}}},
      {"another service", {"core.UserService", {{"Query", frame::Access::kUser}}}},
      {"no such operation", {"core.AppService", {{"Drop", frame::Access::kUser}}}},
      {"no kind", {"core.AppService", {{"Get", frame::Access::kUndeclared}}}},
  };
  // Serve takes its binding by value, so each case gets a fresh one. EXPECT_THROW carries on after
  // a failure, and the name tells which case it was.
  for (const auto& c : cases) EXPECT_THROW(r.Serve(bound(), c.methods), std::logic_error) << c.name;
}

// A domain's module puts its provider into the services the route table's module made;
// the services it leaves alone keep their not-implemented answers.
class TableDataModule : public frame::Module {
 public:
  void AddProviders(GrpcRouter& services) override {
    services.Serve(core::Bind(std::make_shared<TableData>()), kTableDataReads);
  }
};

TEST(GrpcRouter, ModulesFillTheServicesOfTheRouteTableModule) {
  frame::Graph graph(nullptr);
  app::CleanupChain cleanup;
  const auto modules = frame::BuildModules(
      {{"路由", NewModule}, {"表数据", [](frame::Graph&) { return std::make_shared<TableDataModule>(); }}}, graph,
      cleanup);
  ASSERT_NE(graph.grpc_router, nullptr);
  // Providers are added once all modules are built, when the graph already holds the router they
  // register on.
  for (const auto& m : modules) m->AddProviders(*graph.grpc_router);

  Served s;
  s.router = graph.grpc_router;
  // The router from the graph replaces the fixture's, and the check set on that one is lost with
  // it. Without a new check Start would throw, because Query is served as kUser.
  s.router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
  s.Start();
  core::QueryDataRequest q;
  q.set_table("t1");
  api::Response reply;
  auto tables = core::TableDataService::NewStub(s.channel);
  ASSERT_TRUE(rpc_test::Call(*tables, &core::TableDataService::Stub::Query, q, reply).ok());
  EXPECT_EQ(reply.result(), "Query t1");
  EXPECT_EQ(CallRaw(*s.channel, "/core.UserService/Get", "").error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// Backups: the upload is read to its end and answered once, the download sends every
// piece; neither passes the unary chain, and a throwing provider gives an error status.
class Backups : public core::BackupServiceServer {
 public:
  // The test keeps a shared_ptr to this provider and reads received and pieces once the call has
  // finished.
  std::string received;
  int pieces = 0;
  std::string archive;
  bool fail = false;

  void Upload(const ctx::Context&, rpc::StreamReader& in, api::Response& reply) override {
    core::UploadFileRequest piece;
    while (in.Read(piece)) {
      received += piece.data();
      ++pieces;
    }
    // Thrown after the loop, so even a failing upload is first read to its end.
    if (fail) throw std::runtime_error("archive broken");
    reply.set_status(true);
    reply.set_result(std::to_string(received.size()));
  }
  void Download(const ctx::Context&, const api::GetOrDeleteRequest& r, rpc::StreamWriter& out) override {
    if (fail) throw errors::ErrNotFound;
    core::DownloadFileResponse piece;
    // The last piece may be shorter, since substr stops at the end of the archive. An empty
    // archive sends no piece at all.
    for (size_t at = 0; at < archive.size(); at += 1000) {
      piece.set_data(archive.substr(at, 1000));
      // Write reports false when the stream can take no more, so the remaining pieces are skipped.
      if (!out.Write(piece)) return;
    }
  }
};

TEST(GrpcRouter, BackupStreams) {
  Served s;
  auto backups = std::make_shared<Backups>();
  backups->archive = std::string(4500, 'z');
  s.router->Serve(core::Bind(backups),
                  {"core.BackupService", {{"Upload", frame::Access::kAdmin}, {"Download", frame::Access::kAdmin}}});
  s.Start();
  auto stub = core::BackupService::NewStub(s.channel);

  grpc::ClientContext up;
  api::Response reply;
  auto writer = stub->Upload(&up, &reply);
  core::UploadFileRequest piece;
  for (int i = 0; i < 50; ++i) {
    // Every third piece is empty, starting with the first: of 50 pieces 17 are empty and 33 hold
    // 100 bytes. The counts below show that empty pieces still arrive as messages and do not end
    // the upload.
    piece.set_data(std::string(i % 3 == 0 ? 0 : 100, 'a'));
    ASSERT_TRUE(writer->Write(piece));
  }
  writer->WritesDone();
  ASSERT_TRUE(writer->Finish().ok());
  EXPECT_EQ(backups->pieces, 50);
  EXPECT_EQ(reply.result(), std::to_string(backups->received.size()));
  EXPECT_EQ(backups->received.size(), 33u * 100);

  grpc::ClientContext down;
  auto reader = stub->Download(&down, api::GetOrDeleteRequest());
  core::DownloadFileResponse got;
  std::string archive;
  int chunks = 0;
  while (reader->Read(&got)) {
    archive += got.data();
    ++chunks;
  }
  ASSERT_TRUE(reader->Finish().ok());
  // 4500 bytes in steps of 1000 make four full pieces and one of 500.
  EXPECT_EQ(chunks, 5);
  EXPECT_EQ(archive, backups->archive);

  // Set between calls, after both successful streams have finished, so the same server now shows
  // the failing side.
  backups->fail = true;
  grpc::ClientContext failed_up;
  auto failing_writer = stub->Upload(&failed_up, &reply);
  failing_writer->WritesDone();
  auto up_status = failing_writer->Finish();
  // A plain std::exception from a stream provider becomes UNKNOWN with its what() text as the
  // message.
  EXPECT_EQ(up_status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(up_status.error_message(), "archive broken");

  grpc::ClientContext failed_down;
  auto failing_reader = stub->Download(&failed_down, api::GetOrDeleteRequest());
  while (failing_reader->Read(&got)) {
  }
  // The error is thrown before any piece is written, so the loop reads nothing and the message
  // comes with the final status.
  EXPECT_EQ(failing_reader->Finish().error_message(), "资源不存在");
}

}  // namespace
}  // namespace router
