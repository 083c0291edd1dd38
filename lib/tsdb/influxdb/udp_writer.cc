/*
 * Cuts a block of text lines into UDP datagrams for one peer. The constructor resolves the address
 * and keeps a connected socket; Send finds the line ends and hands each piece to SendOne. One
 * mutex covers sending and closing, so the socket is not closed in the middle of a Send.
 */
#include "lib/tsdb/influxdb/udp_writer.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/tsdb/tsdb.h"

namespace tsdb::influxdb {

UdpWriter::UdpWriter(const std::string& address) {
  // The last colon splits the address: "[::1]:8089" gives the host "[::1]", then "::1" without its
  // brackets.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) throw Error("UDP地址缺少端口: " + address);
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    throw Error("UDP地址无法解析: " + address + ": " + gai_strerror(rc));
  }
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Connecting a UDP socket sends nothing; it fixes the peer, so send needs no address.
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      fd_ = fd;
      break;
    }
    ::close(fd);
  }
  freeaddrinfo(found);
  if (fd_ < 0) throw Error("UDP套接字无法打开: " + address);
}

UdpWriter::~UdpWriter() { Close(); }

void UdpWriter::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  // With -1 a second Close, such as the destructor's, does nothing.
  fd_ = -1;
}

void UdpWriter::SendOne(std::string_view datagram) {
  // A send of zero bytes would still emit an empty datagram.
  if (datagram.empty()) return;
  if (::send(fd_, datagram.data(), datagram.size(), 0) < 0) {
    throw Error(std::string("UDP发送失败: ") + std::strerror(errno));
  }
}

void UdpWriter::Send(std::string_view lines) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) throw Error("UDP客户端已关闭");
  size_t begin = 0, end = 0;  // the datagram being filled: [begin, end)
  while (end < lines.size()) {
    size_t next = lines.find('\n', end);
    next = next == std::string_view::npos ? lines.size() : next + 1;
    // What is held goes out before a line that would pass the limit; a line that starts a datagram
    // has nothing before it to flush.
    if (next - begin > kDatagramSize && end > begin) {
      SendOne(lines.substr(begin, end - begin));
      begin = end;
    }
    end = next;
    if (end - begin >= kDatagramSize) {
      SendOne(lines.substr(begin, end - begin));
      begin = end;
    }
  }
  SendOne(lines.substr(begin, end - begin));
}

}  // namespace tsdb::influxdb
