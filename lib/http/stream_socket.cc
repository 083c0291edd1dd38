#include "lib/http/stream_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace http {

SocketStreamOut::SocketStreamOut(int fd, std::string head, Framing framing, std::optional<uint64_t> length,
                                 std::chrono::milliseconds idle_limit)
    : fd_(fd), head_(std::move(head)), framing_(framing), length_(length), idle_limit_(idle_limit) {
  held_.reserve(kChunkBytes);
}

void SocketStreamOut::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (framing_ == Framing::kLength && written_ + held_.size() + bytes.size() > *length_) {
    throw std::runtime_error("流式应答超过声明的长度");
  }
  if (held_.size() + bytes.size() < kChunkBytes) {
    held_.append(bytes);
    return;
  }
  Send(bytes, false);
}

void SocketStreamOut::End() {
  if (framing_ == Framing::kLength && written_ + held_.size() != *length_) {
    throw std::runtime_error("流式应答短于声明的长度");
  }
  Send({}, true);
}

// One chunk of what is held and `piece` (the last one also ends the body), sent together
// with the head when nothing has gone out yet.
void SocketStreamOut::Send(std::string_view piece, bool last) {
  const size_t size = held_.size() + piece.size();
  char size_line[24] = {};
  int size_len = 0;
  const bool chunked = framing_ == Framing::kChunked;
  if (chunked && size > 0) size_len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
  static constexpr std::string_view kCrlf = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";

  std::array<iovec, 6> iov{};
  int n = 0;
  const auto add = [&](std::string_view s) {
    if (!s.empty()) iov[static_cast<size_t>(n++)] = {const_cast<char*>(s.data()), s.size()};
  };
  if (!started_) add(head_);
  if (size > 0) {
    add(std::string_view(size_line, static_cast<size_t>(size_len)));
    add(held_);
    add(piece);
    if (chunked) add(kCrlf);
  }
  if (last && chunked) add(kLastChunk);
  if (n == 0) return;
  started_ = true;
  SendAll(iov.data(), n);
  written_ += size;
  held_.clear();
  head_.clear();
  head_.shrink_to_fit();
}

void SocketStreamOut::SendAll(iovec* iov, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    const ssize_t sent = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw StreamCut(std::string("连接已断开: ") + std::strerror(errno));
      // The client has not taken what the socket holds: wait for room, up to the idle limit.
      pollfd p{fd_, POLLOUT, 0};
      const int wait_ms = idle_limit_.count() > 0 ? static_cast<int>(idle_limit_.count()) : -1;
      int ready = 0;
      do {
        ready = ::poll(&p, 1, wait_ms);
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) throw StreamCut("客户端长时间未读取");
      if (ready < 0) throw StreamCut(std::string("连接等待出错: ") + std::strerror(errno));
      continue;
    }
    size_t left = static_cast<size_t>(sent);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
}

}  // namespace http
