// A loopback TCP relay in front of a test server that a test can take away and bring back:
// an outage of Redis or a broker at the moment the test chooses, without stopping the
// server the other tests share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class TcpProxy {
 public:
  // Relays 127.0.0.1:port() to target ("host:port").
  explicit TcpProxy(const std::string& target);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Closes every relayed connection and refuses new ones (the port stops listening).
  void Cut();
  // Listens again on the same port.
  void Resume();
  // Connections accepted so far (dials made while cut are refused and not counted).
  uint64_t dials() const { return dials_; }

 private:
  void Listen();
  void Accept();
  void Relay(int client);

  std::string host_;
  int target_port_ = 0;
  int port_ = 0;
  std::mutex mu_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // wakes the accepting thread when cut
  std::vector<int> open_;   // both ends of every relayed connection
  std::vector<std::thread> relays_;
  std::thread acceptor_;
  std::atomic<bool> up_{false};
  std::atomic<uint64_t> dials_{0};
  int refuser_ = -1;  // while cut: a bound socket that does not listen, so dials are refused
};

}  // namespace testing_support
