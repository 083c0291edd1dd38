// The bare side of the benchmarks that take a route through the whole chain: a one-thread
// keep-alive Beast server on loopback answering every request from a function (the same
// statements on the sqlite3 C API), a client holding one kept-alive connection to either
// server, and the alternating rounds that compare the two, so that a change in the
// machine's other load falls on both alike.
#pragma once

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/testing/http_client.h"

namespace bench_beast {

// What the bare handler answers: a JSON body with status 200, and the "Count" header when
// `count` is set; or, with `file`, that file's bytes sent by beast's file_body.
struct Answer {
  std::string body;
  int64_t count = -1;
  std::string file;
};

// The JSON answer of status 200, with its "Count" header where the answer has one.
inline void WriteAnswer(boost::asio::ip::tcp::socket& socket,
                        const boost::beast::http::request<boost::beast::http::string_body>& req, Answer answer,
                        boost::system::error_code& ec) {
  namespace bhttp = boost::beast::http;
  bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
  res.body() = std::move(answer.body);
  res.set(bhttp::field::content_type, "application/json; charset=utf-8");
  if (answer.count >= 0) res.set("Count", std::to_string(answer.count));
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  bhttp::write(socket, res, ec);
}

class BareServer {
 public:
  // `answer` gets the request's target and body.
  using Handler = std::function<Answer(const std::string& target, const std::string& body)>;

  explicit BareServer(Handler handler)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}), handler_(std::move(handler)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~BareServer() {
    stop_ = true;
    io_.stop();
    boost::asio::ip::tcp::socket wake(io_);
    boost::system::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  void Run() {
    namespace bhttp = boost::beast::http;
    while (!stop_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) break;
      boost::beast::flat_buffer buffer;
      for (;;) {
        bhttp::request<bhttp::string_body> req;
        bhttp::read(socket, buffer, req, ec);
        if (ec) break;
        Answer answer = handler_(std::string(req.target()), req.body());
        if (!answer.file.empty()) {
          bhttp::response<bhttp::file_body> res{bhttp::status::ok, req.version()};
          res.body().open(answer.file.c_str(), boost::beast::file_mode::scan, ec);
          if (ec) break;
          res.set(bhttp::field::content_type, "application/octet-stream");
          res.keep_alive(req.keep_alive());
          res.prepare_payload();
          bhttp::write(socket, res, ec);
        } else {
          WriteAnswer(socket, req, std::move(answer), ec);
        }
        if (ec || !req.keep_alive()) break;
      }
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The bare side under many clients: a thread per kept-alive connection, each answering
// its requests from the function, as a plain blocking server would. `answer` gets the
// method, the target and the body; the answer's status is 200.
class ThreadedBareServer {
 public:
  using Handler = std::function<Answer(const std::string& method, const std::string& target, const std::string& body)>;

  explicit ThreadedBareServer(Handler handler)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}), handler_(std::move(handler)) {
    accepting_ = std::thread([this] { Accept(); });
  }
  ~ThreadedBareServer() {
    stop_ = true;
    {
      boost::asio::ip::tcp::socket wake(io_);
      boost::system::error_code ignored;
      wake.connect(acceptor_.local_endpoint(), ignored);
    }
    accepting_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& socket : sockets_) {
        boost::system::error_code ignored;
        socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      }
    }
    for (auto& t : serving_) t.join();
  }
  ThreadedBareServer(const ThreadedBareServer&) = delete;
  ThreadedBareServer& operator=(const ThreadedBareServer&) = delete;

  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Accept() {
    while (!stop_) {
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stop_) break;
      socket->set_option(boost::asio::ip::tcp::no_delay(true), ec);
      std::lock_guard<std::mutex> lock(mu_);
      sockets_.push_back(socket);
      serving_.emplace_back([this, socket] { Serve(*socket); });
    }
  }
  void Serve(boost::asio::ip::tcp::socket& socket) {
    namespace bhttp = boost::beast::http;
    boost::beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      bhttp::request<bhttp::string_body> req;
      bhttp::read(socket, buffer, req, ec);
      if (ec) break;
      WriteAnswer(socket, req, handler_(std::string(req.method_string()), std::string(req.target()), req.body()), ec);
      if (ec || !req.keep_alive()) break;
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::thread accepting_;
  std::mutex mu_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> serving_;
};

// One request repeated on one kept-alive connection, as a browser holds it.
class Client {
 public:
  Client(std::string method, std::string url, std::vector<std::string> headers, std::string body = {})
      : method_(std::move(method)), url_(std::move(url)), handle_(curl_easy_init()) {
    options_.headers = std::move(headers);
    options_.headers.push_back("Content-Type: application/json");
    options_.body = std::move(body);
    options_.has_body = method_ != "GET";
  }
  ~Client() { curl_easy_cleanup(handle_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False, with the run marked failed, when the answer is not 200.
  bool Call(benchmark::State& state) {
    last_ = http_test::Fetch(method_, url_, options_, handle_);
    if (last_.status == 200) return true;
    state.SkipWithError((url_ + " answered " + std::to_string(last_.status) + ": " + last_.body.substr(0, 300) +
                         last_.error)
                            .c_str());
    return false;
  }
  const http_test::Reply& last() const { return last_; }

 private:
  std::string method_;
  std::string url_;
  http_test::Options options_;
  CURL* handle_;
  http_test::Reply last_;
};

// Calls on each client in alternating rounds; sets the counters "service_per_s",
// "bare_per_s" and "service_over_bare" (the chain's share of the bare throughput).
inline void Alternate(benchmark::State& state, Client& service, Client& bare, int rounds, int calls_per_round) {
  using Clock = std::chrono::steady_clock;
  const auto round = [&](Client& client, Clock::duration& spent) {
    const auto start = Clock::now();
    for (int i = 0; i < calls_per_round; ++i) {
      if (!client.Call(state)) return false;
    }
    spent += Clock::now() - start;
    return true;
  };
  for (auto _ : state) {
    Clock::duration on_service{}, on_bare{};
    for (int r = 0; r < rounds; ++r) {
      if (!round(service, on_service) || !round(bare, on_bare)) return;
    }
    const double calls = double(rounds) * calls_per_round;
    const double service_rate = calls / std::chrono::duration<double>(on_service).count();
    const double bare_rate = calls / std::chrono::duration<double>(on_bare).count();
    state.counters["service_per_s"] = service_rate;
    state.counters["bare_per_s"] = bare_rate;
    state.counters["service_over_bare"] = service_rate / bare_rate;
  }
}

}  // namespace bench_beast
