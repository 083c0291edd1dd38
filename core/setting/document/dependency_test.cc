// The dependency document: the fetch at start, the refresh job, failures that keep the
// document there was, and reads while it is swapped.
#include "core/setting/document/dependency.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "lib/cron/clock.h"
#include "lib/cron/scheduler.h"
#include "lib/errors/response_error.h"
#include "lib/http_client/client.h"
#include "lib/testing/captured_log.h"
#include "platform/testing/fake_http_server.h"

namespace setting::logic {
namespace {

constexpr const char* kPath = "/api/dependencies";

// A peer that takes connections and never answers.
class SilentPeer {
 public:
  // Binds to port 0 so that the system picks a free port, then reads the chosen number back with
  // getsockname.
  SilentPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The kernel completes connections into this backlog without an accept call, so a client
    // connects, sends its request and then runs into its own time limit.
    listen(fd_, 8);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPeer() { close(fd_); }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class DependencyTest : public ::testing::Test {
 protected:
  // Every instance made here shares holder_ and http_, so a test can switch to another address and
  // still check the document an earlier instance stored.
  std::shared_ptr<DependencyRefresh> Refresh(std::string address, std::chrono::seconds timeout = std::chrono::seconds(5)) {
    OperationService s;
    s.address = std::move(address);
    s.timeout = timeout;
    return std::make_shared<DependencyRefresh>(holder_, s, http_);
  }
  // Gives "null" while no document has been set.
  std::string Current() const {
    auto doc = holder_->Get();
    return doc ? json::Marshal(*doc) : "null";
  }

  // Declared before base_, whose initializer reads this server's address; members are initialized
  // in declaration order.
  platform::fakes::FakeHttpServer ops_;
  std::string base_ = "http://" + ops_.address();
  std::shared_ptr<DependencyHolder> holder_ = std::make_shared<DependencyHolder>();
  std::shared_ptr<http_client::Client> http_ = std::make_shared<http_client::Client>();
};

TEST_F(DependencyTest, FetchedAtStartAndRefreshedByTheJob) {
  // A manual clock lets the 60 seconds pass without waiting for them.
  auto clock = std::make_shared<cron::ManualClock>(util::timex::Instant(std::chrono::seconds(1'700'000'000)));
  cron::Scheduler scheduler(clock);
  scheduler.Start();
  EXPECT_EQ(Current(), "null") << "nothing before the first fetch";

  ops_.Script(kPath, {200, R"({"server":[{"name":"flow"}]})"});
  auto refresh = Refresh(base_);
  refresh->Start(scheduler);
  EXPECT_EQ(Current(), R"({"server":[{"name":"flow"}]})");
  ASSERT_EQ(ops_.Requests().size(), 1u);
  EXPECT_EQ(ops_.Requests()[0].method, "GET");

  // 202 lies within the accepted range of 200 to 204, so this answer counts as a success.
  ops_.Script(kPath, {202, R"({"server":[{"name":"warning"}]})"});
  clock->Advance(std::chrono::seconds(60));
  scheduler.WaitDispatched(clock->Now());
  // The run may still be fetching once it has been dispatched, so this polls up to 1000 times with
  // 10 ms pauses, about 10 seconds in all.
  for (int i = 0; i < 1000 && Current().find("warning") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Current(), R"({"server":[{"name":"warning"}]})") << "the job's run replaces the document";
  // Called while the scheduler still exists, since the refresh holds only a plain pointer to it.
  refresh->Stop();
  scheduler.Stop();
}

TEST_F(DependencyTest, FailuresKeepTheDocument) {
  ops_.Script(kPath, {200, R"({"server":[]})"});
  // Runs the job's body directly, with no scheduler, to put a first document in the holder.
  Refresh(base_)->Refresh();
  const std::string kept = Current();
  ASSERT_EQ(kept, R"({"server":[]})");

  SilentPeer silent;
  // The "busy" case expects the closing quote right after the word, so it also checks that blanks
  // around the answer's body are trimmed. "[1]" is valid JSON and fails only because it is no
  // object.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<DependencyRefresh>()> setup;
    const char* logged;  // part of the logged message
  } cases[] = {
      {"busy", [&] { ops_.Script(kPath, {500, " busy "}); return Refresh(base_); }, "查询运维依赖关系错误,busy\""},
      {"not JSON", [&] { ops_.Script(kPath, {200, "<html>"}); return Refresh(base_); }, "查询运维依赖关系错误"},
      {"a list", [&] { ops_.Script(kPath, {200, "[1]"}); return Refresh(base_); }, "查询运维依赖关系错误"},
      {"too slow", [&] { return Refresh(silent.address(), std::chrono::seconds(1)); }, "查询运维依赖关系错误"},
  };
  for (const auto& k : cases) {
    // A new capture for each case, so the count of 1 below belongs to that case alone.
    testing_support::CapturedLog log;
    // The setup runs here and not when the table is built, because the cases script the same path
    // of one server and each needs its own answer in place.
    k.setup()->Refresh();
    EXPECT_EQ(Current(), kept) << k.name;
    EXPECT_EQ(log.Count("ERROR", k.logged), 1) << k.name;
  }
}

TEST_F(DependencyTest, QueryDependencyErrors) {
  // The blanks and the line break around the text must be gone from the message checked below.
  ops_.Script(kPath, {503, "  down for maintenance\n"});
  OperationService s;
  s.address = base_;
  try {
    QueryDependency(*http_, s);
    ADD_FAILURE() << "no error";
  } catch (const errors::ResponseError& e) {
    EXPECT_EQ(e.code(), 120260001);
    EXPECT_EQ(e.status_code(), 400);
    EXPECT_EQ(e.message(), "down for maintenance");
  }
  EXPECT_EQ(OperationTimeout(0), std::chrono::seconds(10)) << "unset: not an expired limit";
  EXPECT_EQ(OperationTimeout(3), std::chrono::seconds(3));
}

TEST_F(DependencyTest, NoAddressAsksNothing) {
  // Not started: without an address Start returns before it adds a job.
  cron::Scheduler scheduler;
  testing_support::CapturedLog log;
  auto refresh = Refresh("");
  refresh->Start(scheduler);
  EXPECT_EQ(Current(), "null");
  EXPECT_TRUE(ops_.Requests().empty());
  EXPECT_EQ(log.Count("INFO", "Operation.Address"), 1);
}

TEST_F(DependencyTest, ReadersSeeWholeDocumentsWhileSwapped) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        auto doc = holder_->Get();
        // Each document is set with equal "a" and "b", so a difference would mean a reader saw
        // parts of two. A null document only means that nothing was set yet.
        if (doc && doc->at("a") != doc->at("b")) ++torn;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) holder_->Set(json::object{{"a", i}, {"b", i}});
  // Must be set before the joins, or the readers would loop forever.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(Current(), R"({"a":1999,"b":1999})");
}

}  // namespace
}  // namespace setting::logic
