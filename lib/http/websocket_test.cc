// The websocket route kind over loopback with Beast's client: the handshake checks before
// the handler, messages both ways, the bounded send queue, the silence limit and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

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

TEST(WebSocket, SlowConsumerIsClosedNotWaitedFor) {
  auto served = std::make_shared<Served>();
  http::WebSocketOptions options;
  options.queue_messages = 8;
  auto server = Serve(served, options);
  WsClient client(server->port(), "/ws");  // never reads
  std::shared_ptr<http::PushChannel> ch;
  for (int i = 0; i < 500 && !ch; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(served->mu);
    ch = served->channel;
  }
  ASSERT_TRUE(ch);
  const auto big = std::make_shared<const std::string>(1 << 20, 'x');
  int sent = 0;
  while (ch->Send(big)) ASSERT_LT(++sent, 100000);
  EXPECT_FALSE(ch->Send(big));
  EXPECT_EQ(served->closed_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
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
