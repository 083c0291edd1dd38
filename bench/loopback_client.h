// The client of the benchmarks through the whole chain: one kept-alive HTTP/1.1
// connection on loopback, written and read synchronously with Beast. A call costs the
// client little beside the service (a general client such as curl spends about a sixth of
// a page's round trip on itself), so the chain's figures are mostly the service's.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench_chain {

class LoopbackClient {
 public:
  struct Reply {
    int status = 0;
    std::string body;
    std::string error;  // why no answer was read; the connection is then closed

    // Empty on 200, else why not: the error, or the status and the start of the body.
    std::string Failure() const {
      if (!error.empty()) return error;
      return status == 200 ? std::string() : std::to_string(status) + " " + body.substr(0, 300);
    }
  };

  // Beast reads as much as the buffer has room for, so room for a page's whole answer at
  // once (else each read takes 512 bytes).
  explicit LoopbackClient(int port) : port_(port) { buffer_.reserve(size_t{1} << 16); }

  // Sends one request, connecting first where no connection is open (the first call, or
  // after the server or a failure closed it), and reads the whole answer.
  Reply Send(std::string_view method, std::string_view target, const std::vector<std::pair<std::string, std::string>>& headers,
             std::string_view body) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) req.set(name, value);
    if (!body.empty() || method != "GET") req.body().assign(body.data(), body.size());
    req.prepare_payload();
    try {
      if (!socket_.is_open()) Connect();
      http::write(socket_, req);
      http::response<http::string_body> res;
      buffer_.clear();
      http::read(socket_, buffer_, res);
      if (!res.keep_alive()) socket_.close();
      return {static_cast<int>(res.result_int()), std::move(res.body()), {}};
    } catch (const std::exception& e) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      return {0, {}, e.what()};
    }
  }

 private:
  void Connect() {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }

  int port_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  boost::beast::flat_buffer buffer_;
};

}  // namespace bench_chain
