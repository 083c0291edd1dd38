// A loopback HTTP/1.1 server for the client's tests: keep-alive connections, counted;
// each request is answered by the test's handler, which may write a chunked answer piece
// by piece and hold it open until the test releases it.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace http_client_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

// The connection an answer is written to.
class Exchange {
 public:
  explicit Exchange(tcp::socket& socket) : socket_(socket) {}
  void Write(const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
  }
  void Answer(int status, const std::string& body, const std::string& extra_headers = "") {
    Write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
          extra_headers + "\r\n" + body);
  }
  void StartChunked() { Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"); }
  void Chunk(const std::string& data) {
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", data.size());
    Write(size + data + "\r\n");
  }
  void EndChunked() { Write("0\r\n\r\n"); }
  // Ends the connection, as a peer does at the end of a body read to the close or when it
  // drops an idle connection.
  void Close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
  }

 private:
  tcp::socket& socket_;
};

using Handler = std::function<void(const bhttp::request<bhttp::string_body>&, Exchange&)>;

class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler)
      : handler_(std::move(handler)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~LoopbackServer() {
    Release();
    stopping_ = true;
    boost::system::error_code ec;
    {
      // A blocked accept does not see the acceptor close: wake it with a connection.
      tcp::socket wake(io_);
      wake.connect(acceptor_.local_endpoint(), ec);
      accept_thread_.join();
    }
    acceptor_.close(ec);
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sockets_) s.shutdown(tcp::socket::shutdown_both, ec);
    }
    for (auto& t : connections_) t.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  int Connections() const { return accepted_.load(); }

  // Handlers that hold an answer open wait here until the test (or the end) releases them.
  void WaitForRelease() {
    std::unique_lock lock(mutex_);
    released_cv_.wait(lock, [this] { return released_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      ++accepted_;
      std::lock_guard lock(mutex_);
      sockets_.push_back(std::move(socket));
      tcp::socket& s = sockets_.back();
      connections_.emplace_back([this, &s] { Serve(s); });
    }
  }
  void Serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    Exchange exchange(socket);
    for (;;) {
      bhttp::request<bhttp::string_body> request;
      boost::system::error_code ec;
      bhttp::read(socket, buffer, request, ec);
      if (ec) return;
      handler_(request, exchange);
    }
  }

  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::list<tcp::socket> sockets_;
  std::list<std::thread> connections_;
};

}  // namespace http_client_test
