// The websocket route kind over loopback with Beast's client: the handshake checks before
// the handler, messages both ways, the bounded send queue that drops old values, the
// stall and silence limits and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/http/context.h"
#include "lib/http/test_server.h"
#include "lib/http/websocket.h"
#include "lib/http/ws_test_client.h"

namespace {

using http_test::WsClient;

struct Served {
  std::mutex mu;
  std::shared_ptr<http::PushChannel> channel;
  bool ended = false;
  std::promise<void> closed;
  std::shared_future<void> closed_future = closed.get_future().share();
};

// "/ws" echoes every message and greets with "hello"; the options are the test's.
std::unique_ptr<http_test::EngineServer> Serve(std::shared_ptr<Served> served, http::WebSocketOptions options = {}) {
  auto engine = std::make_unique<http::Engine>();
  engine->Upgrade("/ws", {[served, options](http::Context& c) {
    http::AcceptWebSocket(c, options, [served](std::shared_ptr<http::PushChannel> ch) {
      {
        std::lock_guard lock(served->mu);
        served->channel = ch;
      }
      std::weak_ptr<http::PushChannel> weak = ch;
      ch->OnMessage([weak](std::string_view text) {
        if (auto self = weak.lock()) self->Send(std::string(text));
      });
      ch->OnClose([served] {
        std::lock_guard lock(served->mu);
        if (!std::exchange(served->ended, true)) served->closed.set_value();
      });
      ch->Send(std::string("hello"));
    });
  }});
  return std::make_unique<http_test::EngineServer>(std::move(engine));
}

TEST(WebSocket, EchoesAndGreets) {
  auto served = std::make_shared<Served>();
  auto server = Serve(served);
  WsClient client(server->port(), "/ws");
  EXPECT_EQ(client.Read(), "hello");
  client.Send("ping me");
  EXPECT_EQ(client.Read(), "ping me");
  client.Close();
  EXPECT_EQ(served->closed_future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(WebSocket, HandshakeChecksBeforeTheHandler) {
  auto served = std::make_shared<Served>();
  auto server = Serve(served);
  const int port = server->port();
  EXPECT_EQ(http_test::PlainGetStatus(port, "/ws"), 400u);
  struct Case {
    std::string origin;
    bool accepted;
  };
  const std::string host = "127.0.0.1:" + std::to_string(port);
  for (const Case& k : {Case{"", true}, Case{"http://" + host, true}, Case{"HTTP://127.0.0.1:" + std::to_string(port), true},
                        Case{"http://evil.example:" + std::to_string(port), false}, Case{"http://127.0.0.1:1", false}}) {
    SCOPED_TRACE(k.origin);
    WsClient::Headers headers;
    if (!k.origin.empty()) headers.push_back({"Origin", k.origin});
    if (k.accepted) {
      WsClient client(port, "/ws", headers);
      EXPECT_EQ(client.Read(), "hello");
    } else {
      try {
        WsClient client(port, "/ws", headers);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("403"), std::string::npos) << e.what();
      }
    }
  }
}

// Every connection's channel, in the order they opened; "/ws" sends nothing of its own.
struct Channels {
  std::mutex mu;
  std::vector<std::shared_ptr<http::PushChannel>> opened;
  std::vector<std::shared_future<void>> ended;  // by the same index

  std::shared_ptr<http::PushChannel> WaitFor(size_t n) {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mu);
        if (opened.size() >= n) return opened[n - 1];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
};

std::unique_ptr<http_test::EngineServer> ServeQuiet(std::shared_ptr<Channels> channels, http::WebSocketOptions options) {
  auto engine = std::make_unique<http::Engine>();
  engine->Upgrade("/ws", {[channels, options](http::Context& c) {
    http::AcceptWebSocket(c, options, [channels](std::shared_ptr<http::PushChannel> ch) {
      ch->OnMessage([](std::string_view) {});
      auto end = std::make_shared<std::promise<void>>();
      ch->OnClose([end] { end->set_value(); });
      std::lock_guard lock(channels->mu);
      channels->opened.push_back(ch);
      channels->ended.push_back(end->get_future().share());
    });
  }});
  return std::make_unique<http_test::EngineServer>(std::move(engine));
}

std::shared_ptr<const std::string> Value(int n, size_t size) {
  std::string text = std::to_string(n) + ":";
  text.resize(size, 'x');
  return std::make_shared<const std::string>(std::move(text));
}

// A client that stops reading behind a small receive buffer while a burst goes out keeps
// its session: the queue drops its oldest values (and those that waited past their age),
// the client then gets what is left in order and everything sent after the pause.
TEST(WebSocket, ABurstBehindAPausedClientDropsOldValuesNotTheSession) {
  struct Case {
    std::chrono::seconds pause;
    int burst;
  };
  const std::vector<Case> cases = {{std::chrono::seconds(2), 400}, {std::chrono::seconds(2), 10000},
                                   {std::chrono::seconds(10), 400}, {std::chrono::seconds(10), 10000}};
  auto channels = std::make_shared<Channels>();
  http::WebSocketOptions options;
  options.queue_messages = 250;
  constexpr size_t kValueBytes = 32 * 1024;
  auto server = ServeQuiet(channels, options);
  // The cases pause side by side, each on a connection of its own.
  std::vector<std::unique_ptr<WsClient>> clients;
  std::vector<std::shared_ptr<http::PushChannel>> chs;
  for (size_t i = 0; i < cases.size(); ++i) {
    clients.push_back(std::make_unique<WsClient>(server->port(), "/ws", WsClient::Headers{}, 4096));
    chs.push_back(channels->WaitFor(i + 1));
    ASSERT_TRUE(chs.back());
  }
  const auto began = std::chrono::steady_clock::now();
  for (size_t i = 0; i < cases.size(); ++i) {
    for (int n = 0; n < cases[i].burst; ++n) ASSERT_TRUE(chs[i]->Send(Value(n, kValueBytes)));
  }
  std::vector<std::thread> readers;
  std::vector<int> received(cases.size(), 0);
  std::vector<bool> ordered(cases.size(), true);
  for (size_t i = 0; i < cases.size(); ++i) {
    readers.emplace_back([&, i] {
      std::this_thread::sleep_until(began + cases[i].pause);
      ASSERT_TRUE(chs[i]->Send(std::string("after the pause")));
      int last = -1;
      while (auto frame = clients[i]->Read(std::chrono::seconds(60))) {
        if (*frame == "after the pause") return;
        const int n = std::stoi(frame->substr(0, frame->find(':')));
        if (n <= last) ordered[i] = false;
        last = n;
        ++received[i];
      }
      ADD_FAILURE() << "the session ended or went quiet before the value sent after the pause";
    });
  }
  for (auto& t : readers) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("paused " + std::to_string(cases[i].pause.count()) + " s, burst " + std::to_string(cases[i].burst));
    const auto stats = chs[i]->stats();
    std::printf("[ burst ] paused %2llds behind %5d values of 32 KB: received %d, dropped %llu, queue peak %zu bytes\n",
                static_cast<long long>(cases[i].pause.count()), cases[i].burst, received[i],
                static_cast<unsigned long long>(stats.dropped), stats.peak_bytes);
    EXPECT_FALSE(chs[i]->closed());
    EXPECT_TRUE(ordered[i]);
    EXPECT_EQ(stats.sent, static_cast<uint64_t>(received[i]) + 1);
    EXPECT_EQ(stats.sent + stats.dropped, static_cast<uint64_t>(cases[i].burst) + 1);
    EXPECT_LE(stats.peak_bytes, options.queue_messages * kValueBytes);
    // Past the queue's bound something was dropped; a long pause leaves only stale values.
    if (cases[i].burst > static_cast<int>(options.queue_messages)) {
      EXPECT_GT(stats.dropped, 0u);
    }
  }
}

// A client that takes nothing is cut off once a write has stalled for the stall limit,
// even while it keeps answering within the silence limit; another session on the same
// server gets every value meanwhile.
TEST(WebSocket, APeerThatTakesNothingIsCutAfterTheStallLimit) {
  auto channels = std::make_shared<Channels>();
  http::WebSocketOptions options;
  options.stall_limit = std::chrono::seconds(2);
  options.silence_limit = std::chrono::seconds(600);
  options.ping_interval = std::chrono::seconds(600);
  auto server = ServeQuiet(channels, options);
  WsClient stalled(server->port(), "/ws", WsClient::Headers{}, 4096);  // never reads
  const auto stalled_ch = channels->WaitFor(1);
  WsClient reader(server->port(), "/ws");
  const auto reader_ch = channels->WaitFor(2);
  ASSERT_TRUE(stalled_ch && reader_ch);
  std::shared_future<void> cut;
  {
    std::lock_guard lock(channels->mu);
    cut = channels->ended[0];
  }
  const auto began = std::chrono::steady_clock::now();
  const auto big = std::make_shared<const std::string>(size_t{1} << 20, 'x');
  // The values fill the socket buffers; the stalled write then waits for the peer.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(stalled_ch->Send(big));
  int got = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(reader_ch->Send(std::to_string(i)));
    const auto frame = reader.Read(std::chrono::seconds(30));
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, std::to_string(i));
    ++got;
  }
  EXPECT_EQ(got, 50);
  ASSERT_EQ(cut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - began;
  std::printf("[ stall ] a client that never reads was closed after %lld ms (stall limit 2 s)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_GE(took, options.stall_limit);
  EXPECT_FALSE(reader_ch->closed());
}

TEST(WebSocket, SilentPeerIsClosed) {
  auto served = std::make_shared<Served>();
  http::WebSocketOptions options;
  options.ping_interval = std::chrono::seconds(1);
  options.silence_limit = std::chrono::seconds(2);
  auto server = Serve(served, options);
  WsClient client(server->port(), "/ws");  // reads nothing, so answers no ping
  EXPECT_EQ(served->closed_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(WebSocket, StopClosesWithGoingAway) {
  auto served = std::make_shared<Served>();
  auto server = Serve(served);
  WsClient client(server->port(), "/ws");
  EXPECT_EQ(client.Read(), "hello");
  std::thread stopper([&] { server.reset(); });
  EXPECT_EQ(client.Read(std::chrono::seconds(30)), std::nullopt);
  stopper.join();
  EXPECT_FALSE(client.timed_out());
  EXPECT_EQ(client.close_code(), 1001);
}

}  // namespace
