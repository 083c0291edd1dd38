// The memory of the HTTP server around large request bodies, read from /proc/self/status:
// the resident size before, at the peak and after each kind of 50 MiB body (announced
// by Content-Length, and chunked; plain and as multipart uploads). What the requests took
// should go back once they have ended. The client sends one reused 1 MiB block, so its
// own memory stays out of the figures.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/process_memory.h"
#include "lib/http/context.h"
#include "lib/http/server.h"
#include "lib/http/session_exchange.h"

namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr size_t kBlocks = 50;

using bench_memory::StatusMiB;

void SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Sends one request of kBlocks blocks to the server and reads its answer to the end.
void LargeRequest(int port, const std::string& path, bool chunked, bool multipart) {
  static const std::string block(kBlock, 'x');
  int fd = http::DialLoopback(port);
  if (fd < 0) return;
  const std::string open = multipart ? "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n" : "";
  const std::string close = multipart ? "\r\n--B--\r\n" : "";
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n";
  if (multipart) head += "Content-Type: multipart/form-data; boundary=B\r\n";
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n\r\n";
  } else {
    head += "Content-Length: " + std::to_string(open.size() + kBlock * kBlocks + close.size()) + "\r\n\r\n";
  }
  SendAll(fd, head.data(), head.size());
  auto piece = [&](const char* p, size_t n) {
    if (n == 0) return;
    if (chunked) {
      char size[32];
      int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
      SendAll(fd, size, static_cast<size_t>(len));
    }
    SendAll(fd, p, n);
    if (chunked) SendAll(fd, "\r\n", 2);
  };
  piece(open.data(), open.size());
  for (size_t i = 0; i < kBlocks; ++i) piece(block.data(), block.size());
  piece(close.data(), close.size());
  if (chunked) SendAll(fd, "0\r\n\r\n", 5);
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

void BM_MemoryAfterLargeBodies(benchmark::State& state) {
  http::Server server(http::ServerOptions{}, [](http::Context& c) {
    size_t size = c.request().body.size();
    if (c.Path() == "/form") size = c.request().Form().File("f")->size();
    c.Data(200, "text/plain", std::to_string(size));
  });
  server.Start();
  const double before = StatusMiB("VmRSS");
  struct Kind {
    const char* name;
    const char* path;
    bool chunked, multipart;
  } kinds[] = {{"length", "/plain", false, false},
               {"chunked", "/plain", true, false},
               {"form_length", "/form", false, true},
               {"form_chunked", "/form", true, true}};
  int uploads = 0;
  for (auto _ : state) {
    for (const auto& k : kinds) {
      LargeRequest(server.port(), k.path, k.chunked, k.multipart);
      ++uploads;
      // The worker drops the request just after its answer has gone out.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      state.counters[std::string("rss_after_") + k.name + "_mib"] = StatusMiB("VmRSS");
    }
  }
  state.counters["rss_before_mib"] = before;
  state.counters["rss_peak_mib"] = StatusMiB("VmHWM");
  state.counters["body_mib"] = static_cast<double>(kBlocks);
  state.counters["uploads"] = uploads;
  server.Stop();
}

BENCHMARK(BM_MemoryAfterLargeBodies)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
