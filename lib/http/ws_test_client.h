// A websocket client for tests over loopback: Beast's client stream, driven one
// operation at a time with a time limit, so that a test waits for a frame (or the close)
// and fails instead of hanging.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace http_test {

class WsClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Connects and completes the handshake of `target`; throws with the server's status
  // when it refuses (status() then holds it). A `receive_buffer` in bytes stands for a slow
  // link: the server's writes stall as soon as the client stops reading.
  WsClient(int port, const std::string& target, const Headers& headers = {}, int receive_buffer = 0) : ws_(io_) {
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    auto& socket = boost::beast::get_lowest_layer(ws_);
    if (receive_buffer > 0) {
      socket.open(ep.protocol());
      socket.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
    }
    socket.connect(ep);
    ws_.set_option(boost::beast::websocket::stream_base::decorator([headers](boost::beast::websocket::request_type& r) {
      for (const auto& [k, v] : headers) r.set(k, v);
    }));
    boost::beast::websocket::response_type res;
    boost::beast::error_code ec;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
    status_ = res.result_int();
    if (ec) throw std::runtime_error("handshake: " + ec.message() + " status " + std::to_string(status_));
  }

  // The next text message; none when the time passed or the connection ended (closed()
  // then tells which, close_code() the code the server sent). A read that runs out of time
  // stays pending and the next call goes on waiting for it: Beast leaves a stream whose
  // read was cancelled unusable, so a timed-out read must not end the client.
  std::optional<std::string> Read(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (closed_) return std::nullopt;
    StartRead();
    Run(read_done_, limit);
    timed_out_ = !read_done_;
    if (!read_done_) return std::nullopt;
    return TakeRead();
  }

  void Send(const std::string& text) {
    ws_.text(true);
    std::optional<boost::beast::error_code> done;
    ws_.async_write(boost::asio::buffer(text), [&](boost::beast::error_code ec, std::size_t) { done = ec; });
    Run(done, std::chrono::seconds(10));
    if (!done || *done) throw std::runtime_error("websocket write failed");
  }

  void Close() {
    if (closed_) return;
    std::optional<boost::beast::error_code> done;
    ws_.async_close(boost::beast::websocket::close_code::normal, [&](boost::beast::error_code ec) { done = ec; });
    Run(done, std::chrono::seconds(5));
    closed_ = true;
  }
  // Drops the connection without a close frame.
  void Drop() {
    boost::beast::error_code ec;
    boost::beast::get_lowest_layer(ws_).close(ec);
    closed_ = true;
  }

  bool closed() const { return closed_; }
  bool timed_out() const { return timed_out_; }
  int close_code() const { return ws_.reason().code; }
  std::string close_reason() const { return std::string(ws_.reason().reason.c_str()); }
  unsigned status() const { return status_; }

 private:
  void Run(std::optional<boost::beast::error_code>& done, std::chrono::milliseconds limit) {
    io_.restart();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until) io_.run_one_until(until);
  }
  void StartRead() {
    if (reading_) return;
    reading_ = true;
    read_done_.reset();
    buffer_.clear();
    ws_.async_read(buffer_, [this](boost::beast::error_code ec, std::size_t) { read_done_ = ec; });
  }
  std::optional<std::string> TakeRead() {
    reading_ = false;
    const boost::beast::error_code ec = *read_done_;
    read_done_.reset();
    if (ec) {
      closed_ = true;
      return std::nullopt;
    }
    return boost::beast::buffers_to_string(buffer_.data());
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  unsigned status_ = 0;
  bool closed_ = false;
  bool timed_out_ = false;
  bool reading_ = false;  // a read is pending, perhaps from a call that ran out of time
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::error_code> read_done_;
};

// The status a plain HTTP GET of `target` gets, with the given headers.
inline unsigned PlainGetStatus(int port, const std::string& target, const WsClient::Headers& headers = {}) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  boost::beast::http::request<boost::beast::http::empty_body> req(boost::beast::http::verb::get, target, 11);
  req.set(boost::beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  boost::beast::http::write(s, req);
  boost::beast::flat_buffer b;
  boost::beast::http::response<boost::beast::http::string_body> res;
  boost::beast::http::read(s, b, res);
  return res.result_int();
}

}  // namespace http_test
