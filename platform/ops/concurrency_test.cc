// One set of operations used from many threads at once: every call carries its own
// project and request, and each service is connected once.
#include <atomic>
#include <thread>
#include <vector>

#include "api/api.pb.h"
#include "platform/ops/test_fixture.h"

namespace {

using namespace ops_test;

// Takes the downloaded blocks and keeps nothing. Answering the block's full size reports it as
// written whole.
class Sink : public platform::ops::BackupWriter {
 public:
  size_t Write(std::string_view block) override { return block.size(); }
};

TEST(Concurrency, ManyThreadsOnOneSetOfOperations) {
  Fakes f;
  // The replies are scripted before a thread starts, so the threads share them without changing
  // them.
  f.Ok("/core.LogService/Create", R"({"ok":true})");
  f.Ok("/warning.WarnService/Query", "[]", 1);
  f.Ok("/report.ReportService/Get", R"({"id":"r"})");
  f.grpc.Script("/core.BackupService/Download", Reply::Pieces({"a", "b"}));
  constexpr int kThreads = 16;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The fixture is shared by reference, but the number t is copied: the loop goes on changing
    // its own t while the threads run.
    threads.emplace_back([&, t] {
      const std::string project = "p" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        try {
          json::value got;
          f.ops.CreateLog(f.c, project, json::object{{"thread", t}, {"round", i}}, &got);
          // Odd threads pass "user" and even ones an empty string, so both argument shapes run
          // side by side.
          f.ops.QueryWarn(f.c, project, t % 2 ? "user" : "", "", json::object{}, &got);
          if (f.ops.GetReport(f.c, project, "r") != R"({"id":"r"})") ++failures;
          Sink sink;
          // Rounds 0, 5, 10, 15 and 20 download, which makes 5 downloads a thread and 80 in all.
          if (i % 5 == 0) f.ops.DownloadBackup(f.c, project, "b", "", sink);
        } catch (const std::exception&) {
          // An exception that left the thread's function would end the whole process, so it is
          // counted here instead.
          ++failures;
        }
      }
    });
  }
  // Joining first makes the counter and the recorded calls final before they are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);

  // Each log entry arrived under the project of the thread that wrote it.
  auto logs = f.grpc.Calls("/core.LogService/Create");
  // 16 threads of 25 rounds give 400 entries; a lost or doubled call would change the count.
  ASSERT_EQ(logs.size(), static_cast<size_t>(kThreads * kRounds));
  for (const auto& call : logs) {
    api::CreateRequest request;
    ASSERT_TRUE(request.ParseFromString(call.Request()));
    json::value entry = json::Parse(request.data());
    EXPECT_EQ(call.Values("x-request-project"),
              std::vector<std::string>{"p" + std::to_string(entry.at("thread").as_int64())});
  }
  // The threads race for the first use, yet a single connect is expected on the service they
  // share.
  EXPECT_EQ(f.loopback.service("core").connects(), 1);
  EXPECT_EQ(f.loopback.service("warning").connects(), 1);
  EXPECT_EQ(f.loopback.service("report").connects(), 1);
}

}  // namespace
