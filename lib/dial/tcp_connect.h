// A TCP connection made for a client library that takes a ready socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace dial {

struct ConnectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TcpOptions {
  std::chrono::milliseconds timeout{10000};  // for the whole dial, every address tried
  uint16_t source_port = 0;                  // the local end's port; 0 lets the kernel choose
};

// Connects to host:port (each resolved address in turn) and returns the blocking socket.
// A socket that connected to itself is closed and counts as a failure, as does a refused
// or timed-out dial; ConnectError says which ("dial HOST:PORT: ...").
int ConnectTcp(const std::string& host, int port, const TcpOptions& options);

}  // namespace dial
