// Plain "http://" requests over Asio, each answer read by a parser of its own over Beast's.
#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/dial/self_connect.h"
#include "lib/http_client/client.h"
#include "lib/http_client/plain_request.h"
#include "lib/http_client/transport.h"

namespace http_client {

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

// One open connection with its own event loop, run by the thread that uses it.
struct PlainConnection {
  asio::io_context io{1};
  tcp::socket socket{io};
  boost::beast::flat_buffer buffer;  // read ahead of the parser
};

// A wait looks at the stop signal and the time limit between slices of this length.
constexpr auto kSlice = std::chrono::milliseconds(200);
constexpr std::uint64_t kHeaderLimit = 1 << 20;

// The stream was ended by the caller's stop signal.
struct StoppedByCaller {};

// What one exchange runs under.
struct Limits {
  const Request& request;
  Clock::time_point deadline;
  const StopSignal* stop;

  bool Stopped() const { return stop && stop->Stopped(); }
};

// Starts an operation on the connection and runs it to its end, looking between slices
// at the stop signal and the time limit; either closes the connection (its operations end
// aborted) and throws. `doing` names the step in the failure.
template <class Start>
ErrorCode Run(PlainConnection& c, const Limits& limits, const std::string& doing, Start start) {
  bool done = false;
  ErrorCode result;
  start([&](ErrorCode ec, auto&&...) {
    result = ec;
    done = true;
  });
  c.io.restart();
  while (!done) {
    const auto now = Clock::now();
    if (limits.Stopped() || now >= limits.deadline) {
      ErrorCode ignored;
      c.socket.close(ignored);
      c.io.restart();
      c.io.run();
      if (limits.Stopped()) throw StoppedByCaller{};
      throw Failure(Error::Kind::kTimeout, "http client: timed out " + doing, limits.request);
    }
    c.io.run_for(std::min<Clock::duration>(kSlice, limits.deadline - now));
    c.io.restart();
  }
  return result;
}

// The threads that resolve host names, shared by every request of the process. The
// system's resolver cannot be interrupted, so a lookup whose wait ended first finishes
// there alone; a few threads keep one slow name from holding up the others. Never
// destroyed: a lookup still running at exit must not hold the process up.
asio::thread_pool& Lookups() {
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

// Host names are resolved on the lookup threads, the caller waiting under its time limit
// and stop signal.
std::vector<tcp::endpoint> Resolve(const Target& target, const Limits& limits) {
  ErrorCode not_numeric;
  const asio::ip::address address = asio::ip::make_address(target.host, not_numeric);
  if (!not_numeric) return {tcp::endpoint(address, target.port)};

  struct Lookup {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::vector<tcp::endpoint> found;
    std::string failure;
  };
  auto lookup = std::make_shared<Lookup>();
  asio::post(Lookups(), [lookup, host = target.host, port = std::to_string(target.port)] {
    asio::io_context io;
    tcp::resolver resolver(io);
    ErrorCode ec;
    const auto results = resolver.resolve(host, port, ec);
    std::lock_guard lock(lookup->mutex);
    if (ec) lookup->failure = ec.message();
    for (const auto& entry : results) lookup->found.push_back(entry.endpoint());
    lookup->done = true;
    lookup->cv.notify_all();
  });

  std::unique_lock lock(lookup->mutex);
  while (!lookup->done) {
    const auto now = Clock::now();
    if (limits.Stopped()) throw StoppedByCaller{};
    if (now >= limits.deadline) {
      throw Failure(Error::Kind::kTimeout, "http client: timed out resolving " + target.host, limits.request);
    }
    lookup->cv.wait_for(lock, std::min<Clock::duration>(kSlice, limits.deadline - now));
  }
  if (!lookup->failure.empty() || lookup->found.empty()) {
    throw Failure(Error::Kind::kConnect, "http client: cannot resolve " + target.host + ": " + lookup->failure,
                  limits.request);
  }
  return std::move(lookup->found);
}

std::unique_ptr<PlainConnection> Connect(const Target& target, const Limits& exchange, const Options& options) {
  Limits limits = exchange;
  if (options.connect_timeout.count() > 0) {
    limits.deadline = std::min(limits.deadline, Clock::now() + options.connect_timeout);
  }
  const std::vector<tcp::endpoint> endpoints = Resolve(target, limits);
  auto c = std::make_unique<PlainConnection>();
  const std::string peer = target.host + ":" + std::to_string(target.port);
  const ErrorCode ec = Run(*c, limits, "connecting to " + peer,
                           [&](auto done) { asio::async_connect(c->socket, endpoints, std::move(done)); });
  if (ec)
    throw Failure(Error::Kind::kConnect, "http client: cannot connect to " + peer + ": " + ec.message(),
                  exchange.request);
  // A dial to a stopped local server on an ephemeral port can meet its own socket.
  if (dial::IsSelfConnected(c->socket.native_handle())) {
    ErrorCode reset;  // reset rather than closed: no TIME_WAIT holds the port
    c->socket.set_option(asio::socket_base::linger(true, 0), reset);
    throw Failure(Error::Kind::kConnect, "http client: cannot connect to " + peer + ": connected to itself",
                  exchange.request);
  }
  ErrorCode ignored;
  c->socket.set_option(tcp::no_delay(true), ignored);
  return c;
}

std::string_view View(boost::beast::string_view text) { return {text.data(), text.size()}; }

// Reads an answer into a Response: the status, the header names lower-cased in the order
// received, and each piece of the body as it is parsed, to `on_data` when given.
class AnswerParser : public bhttp::basic_parser<false> {
 public:
  AnswerParser(Response& response, const OnData* on_data) : response_(response), on_data_(on_data) {
    header_limit(kHeaderLimit);
    body_limit(boost::none);
  }

  bool ended_by_caller = false;
  std::exception_ptr failure;  // thrown by on_data; kept from crossing the parser's frames

 private:
  void on_request_impl(bhttp::verb, boost::beast::string_view, boost::beast::string_view, int, ErrorCode&) override {}
  void on_response_impl(int status, boost::beast::string_view, int, ErrorCode&) override {
    response_.status = status;
    response_.headers.clear();  // those of an interim answer
  }
  void on_field_impl(bhttp::field, boost::beast::string_view name, boost::beast::string_view value,
                     ErrorCode&) override {
    response_.headers.emplace_back(Lower(View(name)), View(value));
  }
  void on_header_impl(ErrorCode&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, ErrorCode&) override {}
  size_t on_body_impl(boost::beast::string_view body, ErrorCode& ec) override {
    Deliver(View(body), ec);
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, ErrorCode&) override {}
  size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, ErrorCode& ec) override {
    Deliver(View(body), ec);
    return body.size();
  }
  void on_finish_impl(ErrorCode&) override {}

  void Deliver(std::string_view piece, ErrorCode& ec) {
    if (!on_data_) {
      response_.body.append(piece);
      return;
    }
    try {
      if ((*on_data_)(piece)) return;
      ended_by_caller = true;
    } catch (...) {
      failure = std::current_exception();
    }
    ec = asio::error::operation_aborted;
  }

  Response& response_;
  const OnData* on_data_;
};

// A pooled connection the peer had closed before the request reached it.
struct StaleConnection {};

struct Answer {
  Response response;
  bool reusable = false;  // the answer was read to its end and the peer keeps the connection
};

// Sends the request on the connection and reads the answer. A failure before any byte
// of the answer throws StaleConnection on a reused connection, for a retry on a new one.
Answer Converse(PlainConnection& c, bool reused, const std::string& head, const Limits& limits, const OnData* on_data) {
  const Request& request = limits.request;
  Answer answer;
  try {
    const std::array<asio::const_buffer, 2> out{
        asio::buffer(head), asio::buffer(request.body.data(), SendsBody(request) ? request.body.size() : 0)};
    ErrorCode ec =
        Run(c, limits, "sending the request", [&](auto done) { asio::async_write(c.socket, out, std::move(done)); });
    if (ec && reused) throw StaleConnection{};
    if (ec) throw Failure(Error::Kind::kOther, "http client: sending the request: " + ec.message(), request);

    // Interim answers (100 Continue) come before the final one.
    std::optional<AnswerParser> parser;
    do {
      parser.emplace(answer.response, on_data);
      if (request.method == "HEAD") parser->skip(true);
      ec = Run(c, limits, "waiting for the answer",
               [&](auto done) { bhttp::async_read_header(c.socket, c.buffer, *parser, std::move(done)); });
      if (ec && reused && !parser->got_some() && c.buffer.size() == 0) throw StaleConnection{};
      if (ec) throw Failure(Error::Kind::kOther, "http client: reading the answer: " + ec.message(), request);
    } while (answer.response.status / 100 == 1 && answer.response.status != 101);

    while (!parser->is_done()) {
      ec = Run(c, limits, "reading the answer",
               [&](auto done) { bhttp::async_read_some(c.socket, c.buffer, *parser, std::move(done)); });
      if (parser->failure) std::rethrow_exception(parser->failure);
      if (parser->ended_by_caller) return answer;  // the rest is left unread: the connection goes
      if (ec) throw Failure(Error::Kind::kOther, "http client: reading the answer: " + ec.message(), request);
    }
    answer.reusable = parser->keep_alive() && c.buffer.size() == 0;
  } catch (const StoppedByCaller&) {
    answer.reusable = false;
  }
  return answer;
}

// Idle connections by host and port, the most recently used taken first.
class ConnectionPool {
 public:
  explicit ConnectionPool(size_t max_idle) : max_idle_(max_idle) {}

  std::unique_ptr<PlainConnection> Take(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = idle_.find(key);
    if (it == idle_.end() || it->second.empty()) return nullptr;
    std::unique_ptr<PlainConnection> c = std::move(it->second.back());
    it->second.pop_back();
    --idle_count_;
    return c;
  }

  void Give(const std::string& key, std::unique_ptr<PlainConnection> c) {
    std::lock_guard lock(mutex_);
    if (idle_count_ >= max_idle_) return;
    idle_[key].push_back(std::move(c));
    ++idle_count_;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<PlainConnection>>> idle_;
  size_t idle_count_ = 0;
  size_t max_idle_;
};

class PlainTransport : public Transport {
 public:
  explicit PlainTransport(const Options& options) : pool_(options.max_idle_handles), options_(options) {}

  Response Exchange(const Request& request, const OnData* on_data, const StopSignal* stop) override {
    const Target target = ParseTarget(request);
    const std::string head = RequestHead(request, target);
    Target dialled = target;
    if (!request.connect_address.empty()) dialled.host = request.connect_address;
    const std::string key = request.connect_address.empty() ? target.PoolKey() : target.PoolKey() + "@" + dialled.host;
    const Limits limits{request,
                        request.timeout.count() > 0 ? Clock::now() + request.timeout : Clock::time_point::max(), stop};
    const auto converse = [&](std::unique_ptr<PlainConnection> c, bool reused) {
      Answer answer = Converse(*c, reused, head, limits, on_data);
      if (answer.reusable) pool_.Give(key, std::move(c));
      return std::move(answer.response);
    };
    if (std::unique_ptr<PlainConnection> pooled = pool_.Take(key)) {
      try {
        return converse(std::move(pooled), true);
      } catch (const StaleConnection&) {
        // the peer closed it while idle: once more on a new connection
      }
    }
    try {
      return converse(Connect(dialled, limits, options_), false);
    } catch (const StoppedByCaller&) {
      return {};
    }
  }

 private:
  ConnectionPool pool_;
  Options options_;
};

}  // namespace

std::unique_ptr<Transport> MakePlainTransport(const Options& options) {
  return std::make_unique<PlainTransport>(options);
}

}  // namespace http_client
