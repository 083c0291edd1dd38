// The server's side of a produced answer: the pieces a producer writes, framed as chunks
// (or counted against the announced length) and written straight to the connection's
// socket from the worker that runs the producer. At most one chunk is held here; a full
// socket buffer makes Write wait for the client, up to the idle limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/stream.h"

struct iovec;

namespace http {

class SocketStreamOut final : public StreamOut {
 public:
  // kPlain: the bytes as they are, ended by the connection's close (or none at all, after
  // the head of a bodiless answer).
  enum class Framing { kChunked, kLength, kPlain };

  // `head` is the answer's status line and header, sent with the first piece.
  SocketStreamOut(int fd, std::string head, Framing framing, std::optional<uint64_t> length,
                  std::chrono::milliseconds idle_limit);

  void Write(std::string_view bytes) override;
  // Sends what is held, then the last chunk; throws std::runtime_error when the body fell
  // short of its announced length, StreamCut when the client is gone.
  void End();
  // Whether any byte of the answer has been handed to the socket.
  bool Started() const { return started_; }

  static constexpr size_t kChunkBytes = 64 * 1024;

 private:
  void Send(std::string_view piece, bool last);
  void SendAll(iovec* iov, int count);

  int fd_;
  std::string head_;
  Framing framing_;
  std::optional<uint64_t> length_;
  std::chrono::milliseconds idle_limit_;
  std::string held_;
  uint64_t written_ = 0;
  bool started_ = false;
};

}  // namespace http
