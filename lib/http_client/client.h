// An outbound HTTP client, shared by every caller of the process: plain "http://" requests
// over its own connections, the other schemes over libcurl (opened on their first request).
//
//   http_client::Client client;
//   http_client::Request request;
//   request.method = "POST";
//   request.url = "http://10.0.0.5:2379/v3/kv/range";
//   request.body = R"({"key":"Zm9v"})";
//   http_client::Response r = client.Do(request);   // throws http_client::Error
//
//   http_client::StopSignal stop;            // Stop() from any thread ends the stream
//   client.Stream(request, [](std::string_view piece) { ...; return true; }, &stop);
//
// Connections are kept between requests: each request borrows an open connection to its
// peer from a pool (or a transfer handle that keeps them) and gives it back, so a later
// request to the same peer reuses it. Safe for many threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_client {

class Transport;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;   // sent as given
  std::string body;  // sent when not empty, or when `send_body` is set
  bool send_body = false;
  // Limit of the whole exchange; zero means none (long streams).
  std::chrono::milliseconds timeout{30000};
  // An IP address to connect to in place of looking up the URL's host (which the request
  // still names, and an "https://" peer's certificate must still match): for a caller that
  // checked the address itself and must not have it looked up a second time.
  std::string connect_address;
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, in the order received (the final answer's only)
  std::string body;

  // The first value of the header (name in any case), or an empty text.
  std::string Header(std::string_view name) const;
};

// A transport failure: no connection, a time limit passed, a broken answer. An answer
// with any HTTP status is not a failure. The text names the method and the address
// without its query, which may carry keys or tokens.
class Error : public std::runtime_error {
 public:
  enum class Kind { kConnect, kTimeout, kStopped, kOther };
  Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Ends a running stream from another thread. One signal may serve one stream at a time.
class StopSignal {
 public:
  void Stop() { stopped_.store(true); }
  bool Stopped() const { return stopped_.load(); }

 private:
  std::atomic<bool> stopped_{false};
};

struct Options {
  std::chrono::milliseconds connect_timeout{10000};
  size_t max_idle_handles = 32;  // idle connections (and transfer handles) kept for reuse
  // A PEM bundle trusted beside the system's certificate store for "https://" peers.
  // The peer's certificate and host name are always verified; nothing turns that off.
  std::string ca_file{};
};

class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole answer. Throws Error on a transport failure.
  Response Do(const Request& request);

  // Sends the request and hands each piece of the answer's body to `on_data` as it
  // arrives, until the body ends, `on_data` answers false or `stop` is signalled (seen
  // within a second). The answer's status and headers come back with an empty body.
  // An end asked for by `on_data` or `stop` is not a failure; other ends throw Error.
  Response Stream(const Request& request, const std::function<bool(std::string_view)>& on_data,
                  const StopSignal* stop = nullptr);

 private:
  std::unique_ptr<Transport> plain_;
  std::unique_ptr<Transport> curl_;
};

// Cuts a stream of pieces into lines ("\n", a trailing "\r" dropped) for a line-based
// answer: Feed hands each complete line to the callback, which answers false to end.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<bool(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
  bool Feed(std::string_view piece);
  // The text after the last line end, when the stream ended without one.
  const std::string& Rest() const { return pending_; }

 private:
  std::function<bool(std::string_view)> on_line_;
  std::string pending_;
};

}  // namespace http_client
