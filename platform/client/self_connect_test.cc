// A platform channel whose dial meets its own socket: the kernel hands a dial to a free
// port of its ephemeral range that very port as the source now and then, and the socket
// then connects to itself. The test makes every dial of this binary to one chosen port do
// that (the `connect` below binds the socket to the port it dials first) and checks that
// the channel drops such connections, dials them at the channel's pace, leaves the port
// free for the server, and reaches the server once it listens there.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/api.pb.h"
#include "lib/testing/loopback.h"
#include "platform/client/sub_client.h"
#include "platform/client/test_doubles.h"
#include "platform/testing/fake_grpc_server.h"
#include "vsk/vsk.grpc.pb.h"

namespace {

std::atomic<int> self_connect_port{0};     // dials to this port connect to themselves; 0: none
std::atomic<int> self_connect_dials{0};    // dials made so

// The port of an IPv4 or IPv4-mapped IPv6 loopback address, or 0.
int LoopbackPortOf(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return v4->sin_addr.s_addr == htonl(INADDR_LOOPBACK) ? ntohs(v4->sin_port) : 0;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const uint8_t* b = v6->sin6_addr.s6_addr;
    static constexpr uint8_t kMappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return std::equal(b, b + 16, kMappedLoopback) ? ntohs(v6->sin6_port) : 0;
  }
  return 0;
}

}  // namespace

// Every dial of this binary passes here. While `self_connect_port` is set, a socket dialling that
// port of the loopback address is first bound to it, so the kernel connects it to itself.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const Connect real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  const int port = self_connect_port.load();
  if (port != 0 && LoopbackPortOf(address) == port) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, address, length) == 0) ++self_connect_dials;
  }
  return real(fd, address, length);
}

namespace platform::client {
namespace {

using testing::MemoryRegistry;

// Whether an open TCP socket of this host has `port` at both ends (/proc/net/tcp and tcp6
// list local and remote endpoints as hex "address:port" and the state; a closed socket's
// TIME_WAIT entry, state 06, holds no descriptor and no server off the port).
bool SelfConnectedSocketOn(int port) {
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == remote && local.ends_with(hex) && state != "06") return true;
    }
  }
  return false;
}

grpc::StatusCode TokenCallCode(const std::shared_ptr<grpc::Channel>& channel, std::chrono::seconds limit) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + limit);
  api::TokenRequest request;
  api::Response reply;
  return vsk::UserService::NewStub(channel)->GetToken(&context, request, &reply).error_code();
}

// Waits for the condition, checking every 50 ms, at most `limit` (far past what a loaded
// machine needs: a passing run never waits that long).
template <class F>
bool WithinLimit(std::chrono::seconds limit, F condition) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(SelfConnectTest, AChannelDropsASocketConnectedToItselfAndReachesTheServerLater) {
  const int port = testing_support::FreeLoopbackPort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  MemoryRegistry registry;
  registry.Set("vsk", {Instance{address, "fake", "", {}, {"http://127.0.0.1:1", "grpc://" + address}}});
  SubClient client("vsk", Config{}, registry, nullptr);

  self_connect_port = port;
  const std::shared_ptr<grpc::Channel> channel = client.PickChannel("/vsk.UserService/GetToken");
  // Calls fail (the greeting the channel reads back is its own) and never wait for their
  // limit; the channel dials at its own pace, not once per call.
  for (int i = 0; i < 40; ++i) {
    const grpc::StatusCode code = TokenCallCode(channel, std::chrono::seconds(20));
    EXPECT_NE(code, grpc::StatusCode::OK) << i;
    EXPECT_NE(code, grpc::StatusCode::DEADLINE_EXCEEDED) << i;
  }
  const int made = self_connect_dials.load();
  EXPECT_GE(made, 1) << "no dial met its own socket";
  EXPECT_LE(made, 20) << "a dial per call";

  self_connect_port = 0;
  EXPECT_TRUE(WithinLimit(std::chrono::seconds(20), [&] { return !SelfConnectedSocketOn(port); }))
      << "a socket connected to itself stays open";
  // The server can listen on its port again, and the channel finds it there.
  std::optional<fakes::FakeGrpcServer> server;
  ASSERT_TRUE(WithinLimit(std::chrono::seconds(20), [&] {
    try {
      server.emplace(port);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  })) << "the port stays taken";
  testing::AnswerAs(*server, "back");
  EXPECT_TRUE(WithinLimit(std::chrono::seconds(30), [&] { return TokenCallCode(channel, std::chrono::seconds(5)) == grpc::StatusCode::OK; }))
      << "the channel did not reach the server";
  EXPECT_FALSE(SelfConnectedSocketOn(port));
}

}  // namespace
}  // namespace platform::client
