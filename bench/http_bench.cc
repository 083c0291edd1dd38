// A trivial "/core" route through the full filter chain of the HTTP frame beside the
// same answer from a bare Beast handler, under the same concurrent keep-alive load on
// loopback: requests per second, p99 latency and the ratio of the two throughputs.
// Both servers run side by side and the load alternates between them in short rounds,
// so that a change in the machine's other load falls on both alike.
//
// The rate limiter joins the chain when CORE_TEST_REDIS names a Redis server. A second
// benchmark runs the same chain with the token check on (a valid token; the blacklist and
// the session marks on that Redis, mirrored in memory as the service runs them) beside it
// without the check, in one run. Spans go through the exporter
// into a discarding writer, so the figures include tracing without flooding the output.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/db/factory.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_check.h"
#include "lib/http/app.h"
#include "lib/http/context.h"
#include "lib/http/factory.h"
#include "lib/http/helpers.h"
#include "lib/http/redis_rate_limit_store.h"
#include "lib/http/server.h"
#include "lib/log/writer.h"
#include "lib/redis/address.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/trace/stdout_exporter.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

constexpr int kClients = 16;
constexpr int kRounds = 10;
constexpr auto kRound = std::chrono::milliseconds(250);  // per server and round
const std::string kAnswer = R"({"status":"OK"})";

// The bare handler: Beast's own connection loop answering every request at once, on as
// many I/O threads as the service's server runs.
class BareServer {
 public:
  BareServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    for (size_t i = 0; i < http::ServerOptions{}.io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~BareServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Conn : std::enable_shared_from_this<Conn> {
    explicit Conn(tcp::socket s) : stream(std::move(s)) {}
    void Read() {
      req = {};
      bhttp::async_read(stream, buffer, req, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return;
        self->res = {bhttp::status::ok, self->req.version()};
        self->res.set(bhttp::field::content_type, "application/json; charset=utf-8");
        self->res.body() = kAnswer;
        self->res.keep_alive(self->req.keep_alive());
        self->res.prepare_payload();
        bhttp::async_write(self->stream, self->res, [self](beast::error_code ec, size_t) {
          if (!ec) self->Read();
        });
      });
    }
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    bhttp::response<bhttp::string_body> res;
  };
  void Accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<Conn>(std::move(s))->Read();
      Accept();
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

class BenchRoutes : public http::IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    core.Use([](http::Context& c) { c.Next(); });  // the request check's place
    core.GET("/ping", [](http::Context& c) { http::ResOK(c); });
  }
};

struct LoadResult {
  double rps = 0;
  double p99_us = 0;
};

// Latencies in microseconds of the requests answered in all rounds against one server,
// and the number answered in each round.
struct Samples {
  std::vector<double> latencies;
  std::vector<size_t> per_round;
  std::chrono::duration<double> time{0};

  LoadResult Result() {
    std::sort(latencies.begin(), latencies.end());
    LoadResult r;
    r.rps = time.count() > 0 ? latencies.size() / time.count() : 0;
    r.p99_us = latencies.empty() ? 0 : latencies[static_cast<size_t>(latencies.size() * 0.99)];
    return r;
  }
};

// kClients keep-alive connections (new ones each round) sending GET /core/ping for kRound.
void Load(int port, Samples& out, const std::string& authorization = "") {
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
      beast::flat_buffer buffer;
      bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/core/ping", 11};
      req.set(bhttp::field::host, "127.0.0.1");
      req.set(bhttp::field::accept_encoding, "gzip");
      req.set("x-request-project", "bench");
      if (!authorization.empty()) req.set(bhttp::field::authorization, authorization);
      while (!stop) {
        auto t0 = std::chrono::steady_clock::now();
        bhttp::write(socket, req);
        bhttp::response<bhttp::string_body> res;
        bhttp::read(socket, buffer, res);
        latencies[i].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      }
    });
  }
  std::this_thread::sleep_for(kRound);
  stop = true;
  for (auto& t : clients) t.join();
  size_t answered = 0;
  for (auto& l : latencies) {
    out.latencies.insert(out.latencies.end(), l.begin(), l.end());
    answered += l.size();
  }
  out.per_round.push_back(answered);
  out.time += kRound;
}

// The median of the two servers' ratio round by round (each pair of rounds adjacent in
// time): on a loaded machine a round that met a burst of other work weighs no more than
// any other.
void ReportRatios(benchmark::State& state, const std::string& name, const Samples& over, const Samples& base) {
  std::vector<double> r;
  for (size_t i = 0; i < over.per_round.size() && i < base.per_round.size(); ++i) {
    if (base.per_round[i] > 0) r.push_back(static_cast<double>(over.per_round[i]) / base.per_round[i]);
  }
  std::sort(r.begin(), r.end());
  state.counters[name + "_median"] = r.empty() ? 0 : r[r.size() / 2];
}

class DiscardWriter : public logger::Writer {
 public:
  void Write(std::string_view) override {}
};

// Spans are exported as in service, into nothing.
void DiscardSpans() {
  auto exporter = std::make_shared<trace::StdoutExporter>(std::make_shared<DiscardWriter>(), trace::Resource{});
  trace::SetTracerProvider(std::make_shared<trace::TracerProvider>(
      std::make_shared<trace::BatchSpanProcessor>(exporter, trace::BatchOptions{}), trace::Resource{}));
}

http::Settings BenchSettings() {
  http::Settings s;
  s.server_name = "core";
  s.run_mode = "release";
  s.server.http.host = "127.0.0.1";
  s.cors.enable = true;
  s.cors.allow_origins = {"*"};
  s.gzip.enable = true;
  s.locale_dir = std::string(CORE_SOURCE_DIR) + "/locales";
  const char* redis = std::getenv("CORE_TEST_REDIS");
  if (redis != nullptr && *redis != '\0') {
    s.rate_limiter.enable = true;
    s.rate_limiter.count = 1000000000;
    s.redis.addrs = {redis};
  }
  return s;
}

// The bare handler, the full chain without the limiter and, with Redis, the full chain
// with it, in rounds one after the other.
void BM_FullChainBesideBareHandler(benchmark::State& state) {
  const http::Settings s = BenchSettings();
  http::Settings unlimited_settings = s;
  unlimited_settings.rate_limiter.enable = false;
  http::HandlerFunc token = [](http::Context& c) { c.Next(); };  // the token check's place
  for (auto _ : state) {
    BareServer b;
    auto unlimited = http::InitApp(unlimited_settings, http::Http{std::make_shared<BenchRoutes>(), {token}});
    auto limited = s.rate_limiter.enable ? http::InitApp(s, http::Http{std::make_shared<BenchRoutes>(), {token}})
                                         : nullptr;
    DiscardSpans();
    Samples bare_samples, unlimited_samples, limited_samples;
    for (int round = 0; round < kRounds; ++round) {
      Load(b.port(), bare_samples);
      Load(unlimited->http().port(), unlimited_samples);
      if (limited) Load(limited->http().port(), limited_samples);
    }
    unlimited->Stop();
    if (limited) limited->Stop();
    LoadResult bare = bare_samples.Result();
    LoadResult plain = unlimited_samples.Result();
    state.counters["bare_rps"] = bare.rps;
    state.counters["bare_p99_us"] = bare.p99_us;
    state.counters["unlimited_rps"] = plain.rps;
    state.counters["unlimited_p99_us"] = plain.p99_us;
    state.counters["unlimited_over_bare"] = bare.rps > 0 ? plain.rps / bare.rps : 0;
    ReportRatios(state, "unlimited_over_bare", unlimited_samples, bare_samples);
    if (limited) {
      LoadResult full = limited_samples.Result();
      state.counters["full_rps"] = full.rps;
      state.counters["full_p99_us"] = full.p99_us;
      state.counters["full_over_bare"] = bare.rps > 0 ? full.rps / bare.rps : 0;
      state.counters["full_over_unlimited"] = plain.rps > 0 ? full.rps / plain.rps : 0;
      ReportRatios(state, "full_over_bare", limited_samples, bare_samples);
    }
    state.counters["rate_limiter"] = s.rate_limiter.enable ? 1 : 0;
  }
}
BENCHMARK(BM_FullChainBesideBareHandler)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_TokenCheckBesideNoCheck(benchmark::State& state) {
  const http::Settings s = BenchSettings();
  if (s.redis.addrs.empty()) {
    state.SkipWithError("CORE_TEST_REDIS is not set: the blacklist needs Redis");
    return;
  }
  settings::JWTAuth jwt;
  jwt.signing_key = "bench-signing-key-of-a-usual-length-0123456789";
  jwt.redis_prefix = "bench:blacklist:";
  // As the service runs it: the blacklist and the session marks answered from memory while
  // their subscriptions are current.
  auth::MirroredAuth mirrored = auth::NewMirroredAuth(redisdb::NewClient(s.redis), jwt,
                                                      redisdb::ParseAddress(s.redis.addrs.front()), {});
  const std::shared_ptr<auth::JWTAuth>& auth = mirrored.auth;
  const std::string authorization = auth->GenerateToken({"project"}, "bench", "user-0001").AuthorizationValue();
  const auth::TokenCheck check{auth, "root", nullptr, nullptr};
  http::HandlerFunc none = [](http::Context& c) { c.Next(); };
  for (auto _ : state) {
    auto checked = http::InitApp(s, http::Http{std::make_shared<BenchRoutes>(), {auth::HttpTokenMiddleware(check)}});
    auto unchecked = http::InitApp(s, http::Http{std::make_shared<BenchRoutes>(), {none}});
    DiscardSpans();
    while (!mirrored.current()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Samples with, without;
    for (int round = 0; round < kRounds; ++round) {
      Load(unchecked->http().port(), without, authorization);
      Load(checked->http().port(), with, authorization);
    }
    checked->Stop();
    unchecked->Stop();
    LoadResult a = with.Result(), b = without.Result();
    state.counters["checked_rps"] = a.rps;
    state.counters["checked_p99_us"] = a.p99_us;
    state.counters["unchecked_rps"] = b.rps;
    state.counters["unchecked_p99_us"] = b.p99_us;
    state.counters["checked_over_unchecked"] = b.rps > 0 ? a.rps / b.rps : 0;
    ReportRatios(state, "checked_over_unchecked", with, without);
  }
  mirrored.stop();
}
BENCHMARK(BM_TokenCheckBesideNoCheck)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
