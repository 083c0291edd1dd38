#include "lib/flux/client.h"

#include <boost/json/parse.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/crypto/base64.h"
#include "lib/format/sprintf.h"
#include "lib/http_client/client.h"

namespace flux {

namespace {

constexpr size_t kQueuedPieces = 16;
constexpr size_t kKeptErrorBytes = 1024;

// The message of a refused request: the "message" member of a JSON body, else the body.
std::string RefusalText(long status, const std::string& body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (!ec && v.is_object()) {
    if (auto* m = v.get_object().if_contains("message"); m != nullptr && m->is_string()) {
      return format::Sprintf("HTTP %d: %s", status, std::string(m->get_string()));
    }
  }
  return format::Sprintf("HTTP %d: %s", status, body);
}

// The answer's body, streamed by a thread of its own into a short queue the reader
// drains; the thread waits while the queue is full, so a long answer is never held whole.
class HttpBody final : public query::Body {
 public:
  HttpBody(http_client::Client& http, http_client::Request request) {
    thread_ = std::thread([this, &http, request = std::move(request)] { Run(http, request); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !queue_.empty() || done_; });
    if (done_ && queue_.empty() && !error_.empty()) {
      const std::string error = error_;
      lock.unlock();
      Join();
      throw Error("Influx 查询flux数据错误: " + error);
    }
  }
  ~HttpBody() override {
    stop_.Stop();
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
    Join();
  }

  bool Read(std::string& out) override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !queue_.empty() || done_; });
    if (!queue_.empty()) {
      out += queue_.front();
      queue_.pop_front();
      cv_.notify_all();
      return true;
    }
    if (!error_.empty()) throw std::runtime_error(error_);
    return false;
  }

  void Close() override {
    stop_.Stop();
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
    Join();
    if (status_ != 0 && (status_ < 200 || status_ > 299)) throw std::runtime_error(RefusalText(status_, kept_));
  }

 private:
  void Run(http_client::Client& http, const http_client::Request& request) {
    long status = 0;
    std::string error;
    try {
      status = http.Stream(request, [this](std::string_view piece) {
        std::unique_lock lock(mutex_);
        if (kept_.size() < kKeptErrorBytes) kept_.append(piece.substr(0, kKeptErrorBytes - kept_.size()));
        cv_.wait(lock, [this] { return queue_.size() < kQueuedPieces || closed_; });
        if (closed_) return false;
        queue_.emplace_back(piece);
        cv_.notify_all();
        return true;
      }, &stop_).status;
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard lock(mutex_);
    status_ = status;
    if (!closed_) error_ = error;  // a stream the reader ended is no failure
    done_ = true;
    cv_.notify_all();
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::string kept_;  // the body's first bytes, for a refusal's message
  std::string error_;
  long status_ = 0;
  bool done_ = false, closed_ = false;
  http_client::StopSignal stop_;
  std::thread thread_;
};

}  // namespace

Client::Client(settings::Flux config, std::chrono::milliseconds timeout)
    : cfg_(std::move(config)), timeout_(timeout), http_(std::make_unique<http_client::Client>()) {
  url_ = format::Sprintf("http://%s:%d/api/v2/query", cfg_.host, cfg_.port);
  if (!cfg_.username.empty() || !cfg_.password.empty()) {
    authorization_ = "Basic " + crypto::Base64Encode(cfg_.username + ":" + cfg_.password);
  }
}

Client::~Client() = default;

query::QueryTableResult Client::FluxQuery(const std::string& script) const {
  http_client::Request r;
  r.method = "POST";
  r.url = url_;
  r.timeout = timeout_;
  r.headers.emplace_back("Accept", "application/csv");
  r.headers.emplace_back("Content-type", "application/vnd.flux");
  if (!authorization_.empty()) r.headers.emplace_back("Authorization", authorization_);
  r.body = script;
  r.send_body = true;
  return query::QueryTableResult(std::make_unique<HttpBody>(*http_, std::move(r)));
}

}  // namespace flux
