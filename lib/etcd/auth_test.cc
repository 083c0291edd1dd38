// Login with a user name and password against a member of our own with auth turned on:
// the shared test member stays open, so this test starts and stops a throwaway one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/etcd/client.h"
#include "lib/etcd/error.h"
#include "lib/http_client/client.h"
#include "lib/testing/servers.h"

extern char** environ;

namespace etcd {
namespace {

using namespace std::chrono_literals;

// A loopback port nobody listens on at the moment of asking.
int FreePort() {
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one.
  // The socket is closed before returning so that etcd can bind the port. A result of 0 means
  // failure, which SetUp asserts against.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  const int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Each test gets its own etcd process, data directory and ports. SetUp starts the member, waits
// until it is healthy and then turns auth on; TearDown stops it and removes its files.
class EtcdAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string shared;
    REQUIRE_SERVER(shared, "CORE_TEST_ETCD");  // etcd is installed and meant to run here
    dir_ = testing_support::MakeTempDir("etcd-auth");
    const int client_port = FreePort(), peer_port = FreePort();
    ASSERT_GT(client_port, 0);
    ASSERT_GT(peer_port, 0);
    endpoint_ = "http://127.0.0.1:" + std::to_string(client_port);
    const std::string peer = "http://127.0.0.1:" + std::to_string(peer_port);
    const std::string log = dir_ + "/etcd.log";
    // The name given to --name must appear again in --initial-cluster with the same peer address,
    // or the member does not find itself in its cluster.
    std::vector<std::string> args = {"etcd",
                                     "--name", "auth",
                                     "--data-dir", dir_ + "/data",
                                     "--logger=zap", "--log-outputs=" + log,
                                     "--listen-client-urls", endpoint_,
                                     "--advertise-client-urls", endpoint_,
                                     "--listen-peer-urls", peer,
                                     "--initial-advertise-peer-urls", peer,
                                     "--initial-cluster", "auth=" + peer,
                                     "--initial-cluster-state", "new"};
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must stay unchanged until the spawn;
    // the null after them ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The member's own output goes beside its log, not into the test's.
    const std::string out = dir_ + "/etcd.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptor 2 becomes a copy of 1, so this must follow the action that opens the file on 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawnp looks etcd up on the PATH and returns an error number directly instead of
    // setting errno.
    const int spawned = ::posix_spawnp(&pid_, "etcd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "etcd not found";

    // Many seconds: a loaded machine may take a while to bring the member up.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!Healthy()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "etcd did not start, see " << log << " and " << out;
      std::this_thread::sleep_for(100ms);
    }
    // The order matters: etcd enables auth only when a root user with the root role exists, and
    // once it is enabled these requests without a token would be refused.
    Gateway("/v3/auth/user/add", R"({"name":"root","password":"s3cret-pass"})");
    Gateway("/v3/auth/role/add", R"({"name":"root"})");
    Gateway("/v3/auth/user/grant", R"({"user":"root","role":"root"})");
    Gateway("/v3/auth/enable", "{}");
  }

  // Also runs after a fatal failure in SetUp, hence the checks for what was really created. A pid
  // of 0 must not reach kill, where it means the whole process group. Waiting for the exit keeps
  // the member from writing into the directory while it is removed.
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A refused connection is normal while the member starts, so a transport error counts as not
  // healthy yet and SetUp asks again. etcd gives the value as the string "true", not as a JSON
  // boolean.
  bool Healthy() {
    http_client::Request r;
    r.url = endpoint_ + "/health";
    r.timeout = 5s;
    try {
      return http_.Do(r).body.find(R"("health":"true")") != std::string::npos;
    } catch (const http_client::Error&) {
      return false;
    }
  }

  // Sends setup requests straight to the JSON gateway, without the client under test. It returns
  // void because ASSERT_EQ needs that.
  void Gateway(const std::string& path, const std::string& body) {
    http_client::Request r;
    r.method = "POST";
    r.url = endpoint_ + path;
    r.body = body;
    r.send_body = true;
    r.headers = {{"Content-Type", "application/json"}};
    const http_client::Response answer = http_.Do(r);
    ASSERT_EQ(answer.status, 200) << path << ": " << answer.body;
  }

  settings::Etcd Login(const std::string& password) const {
    settings::Etcd s;
    s.endpoints = {endpoint_};
    s.dial_timeout = 30;
    s.username = "root";
    s.password = password;
    return s;
  }

  http_client::Client http_;
  std::string dir_;
  std::string endpoint_;
  pid_t pid_ = 0;
};

TEST_F(EtcdAuthTest, RightPasswordPutsAndReadsWrongPasswordIsRefused) {
  auto client = NewConn(Login("s3cret-pass"));
  client->Put("/auth-test/key", "value");
  RangeResult read = client->Range("/auth-test/key");
  ASSERT_EQ(read.kvs.size(), 1u);
  EXPECT_EQ(read.kvs[0].value, "value");

  try {
    // The member answers this login with a refusal, so Dial throws at once and does not retry
    // until the 30 second timeout.
    NewConn(Login("wrong-pass"));
    FAIL() << "a wrong password was accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("invalid user ID or password"), std::string::npos) << e.what();
  }

  settings::Etcd anonymous = Login("");
  // With no user name the client neither logs in nor retries after a rejected token, so the
  // refusal reaches the caller. The check holds whether the connection or the read throws it.
  anonymous.username.clear();
  EXPECT_THROW(NewConn(anonymous)->Range("/auth-test/key"), Error) << "auth is on: no token, no read";
}

}  // namespace
}  // namespace etcd
