// An HTTP server on loopback that stands in for the REST side of a platform service in
// tests: each path answers the reply scripted for it ("/core/t/schema", "/vsk/project"),
// and every request is recorded as it arrived.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::fakes {

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct ReceivedRequest {
  std::string method;
  std::string target;     // path and query as sent
  std::string path;       // decoded path
  std::string raw_query;  // as sent, without "?"
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string Header(const std::string& lower_name) const;
};

class FakeHttpServer {
 public:
  // Starts serving on 127.0.0.1 at a free port. Unscripted paths answer 404.
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string address() const;  // "127.0.0.1:port"

  void Script(const std::string& path, HttpReply reply);
  std::vector<ReceivedRequest> Requests() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::fakes
