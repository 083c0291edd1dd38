// One upgraded websocket connection as a handler sees it: text messages out through a
// bounded send queue, text messages in, and the end of the connection. No websocket
// library type reaches past this header.
//
// The callbacks run on the connection's own strand, one at a time; set them in the open
// callback of AcceptWebSocket, before the first message can arrive. Send and Close may be
// called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace http {

class Request;

// Close codes of RFC 6455 the service sends.
inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseGoingAway = 1001;
inline constexpr uint16_t kClosePolicy = 1008;

class PushChannel {
 public:
  using Text = std::shared_ptr<const std::string>;

  virtual ~PushChannel() = default;

  // What the send queue did so far: values written, values dropped (pushed out of a full
  // queue or gone stale before their turn) and the most bytes it held at once.
  struct QueueStats {
    uint64_t sent = 0;
    uint64_t dropped = 0;
    size_t peak_bytes = 0;
  };

  // Queues one text message. A message that finds the queue full pushes out the oldest
  // queued ones and is never waited for; a slow peer loses values, not its connection.
  // False once the connection is closing.
  virtual bool Send(Text text) = 0;
  bool Send(std::string text) { return Send(std::make_shared<const std::string>(std::move(text))); }
  // Sends what is queued, then the close frame; a peer that takes nothing is cut off.
  virtual void Close(uint16_t code, std::string_view reason) = 0;
  // Bounds the send queue to this many messages (the byte bound stays).
  virtual void SetQueueLimit(size_t messages) = 0;

  virtual void OnMessage(std::function<void(std::string_view text)> handler) = 0;
  // Runs once when the connection has ended, whoever ended it.
  virtual void OnClose(std::function<void()> handler) = 0;

  // The request that was upgraded (its query, headers and peer).
  virtual const Request& request() const = 0;
  virtual bool closed() const = 0;
  virtual QueueStats stats() const { return {}; }
};

}  // namespace http
