// A loopback TDengine REST endpoint for tests: POST "/rest/sql", every statement recorded
// with its Authorization header, answered by the test's script (a JSON body, optionally
// after a delay). Tracks how many statements are answered at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/http_client/test_server.h"

namespace tdengine_test {

struct Reply {
  std::string body;
  std::chrono::milliseconds delay{0};
};

using Script = std::function<Reply(const std::string& statement)>;

inline std::string Ok(int64_t rows) {
  return R"({"code":0,"column_meta":[["affected_rows","INT",4]],"data":[[)" + std::to_string(rows) + "]],\"rows\":1}";
}
inline std::string Refused(int64_t code, const std::string& desc) {
  return "{\"code\":" + std::to_string(code) + ",\"desc\":\"" + desc + "\"}";
}

class RestServer {
 public:
  explicit RestServer(Script script)
      : script_(std::move(script)),
        server_([this](const http_client_test::bhttp::request<http_client_test::bhttp::string_body>& req,
                       http_client_test::Exchange& ex) {
          {
            std::lock_guard lock(mutex_);
            statements_.push_back(req.body());
            authorization_ = std::string(req["Authorization"]);
          }
          if (std::string(req.target()) != "/rest/sql") {
            ex.Answer(404, "no");
            return;
          }
          const int now = ++busy_;
          int seen = max_busy_.load();
          while (now > seen && !max_busy_.compare_exchange_weak(seen, now)) {
          }
          Reply reply = script_(req.body());
          if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
          --busy_;
          ex.Answer(200, reply.body, "Content-Type: application/json\r\n");
        }) {}

  std::string Addr(const std::string& password = "taos-secret") const {
    return "root:" + password + "@http(127.0.0.1:" + std::to_string(server_.port()) + ")/";
  }
  std::vector<std::string> Statements() const {
    std::lock_guard lock(mutex_);
    return statements_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    statements_.clear();
  }
  std::string Authorization() const {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  int MaxBusy() const { return max_busy_.load(); }

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> statements_;
  std::string authorization_;
  std::atomic<int> busy_{0}, max_busy_{0};
  http_client_test::LoopbackServer server_;
};

}  // namespace tdengine_test
