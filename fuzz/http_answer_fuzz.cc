// The bytes a peer answers a plain http:// request with, read by the outbound HTTP client's
// own connection code over a loopback connection (the peer writes the input and closes).
// Any answer gives a Response or an http_client::Error, never another failure, and the
// client goes on with the next request.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "fuzz/input.h"
#include "lib/http_client/client.h"

namespace {

// One listening socket on 127.0.0.1 for the whole run.
struct Peer {
  int listener = -1;
  int port = 0;
  Peer() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port = ntohs(address.sin_port);
  }
};

// Takes one connection, reads the request's first bytes, answers with `answer` and closes.
void AnswerOnce(int listener, const std::string& answer) {
  const int s = ::accept(listener, nullptr, nullptr);
  if (s < 0) return;
  char request[4096];
  (void)::recv(s, request, sizeof request, 0);
  (void)::send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::shutdown(s, SHUT_WR);
  while (::recv(s, request, sizeof request, 0) > 0) {
  }
  ::close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Peer peer;
  // No idle connections kept: every input is read on a connection of its own.
  static http_client::Client client(http_client::Options{std::chrono::milliseconds(5000), 0});
  const std::string answer(fuzz::Text(data, size));
  std::thread serve(AnswerOnce, peer.listener, answer);
  http_client::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(peer.port) + "/fuzz";
  request.timeout = std::chrono::milliseconds(5000);
  try {
    client.Do(request);
  } catch (const http_client::Error&) {
  }
  serve.join();
  return 0;
}
