// An HTTP server on loopback that stands in for the REST side of a platform service in
// tests: each path answers the reply scripted for it ("/core/t/schema", "/vsk/project"),
// and every request is recorded as it arrived. Given a TLS identity (test_certificates.h)
// it speaks HTTPS instead, for fakes of outside services.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/test_certificates.h"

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
  // The first value of the query parameter, decoded ("" when absent).
  std::string Query(const std::string& name) const;
};

class FakeHttpServer {
 public:
  // Starts serving on 127.0.0.1 at a free port. Unscripted paths answer 404.
  FakeHttpServer();
  // The same over TLS with the given certificate; one connection at a time, each closed
  // after its answer.
  explicit FakeHttpServer(const TlsIdentity& tls);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string address() const;  // "127.0.0.1:port"
  // "http://" or "https://" and the address.
  std::string base_url() const;

  void Script(const std::string& path, HttpReply reply);
  // Each request of the path takes the next reply; the last one then repeats.
  void ScriptSequence(const std::string& path, std::vector<HttpReply> replies);
  std::vector<ReceivedRequest> Requests() const;
  // The requests of one path.
  size_t Count(const std::string& path) const;
  void ClearRequests();

 private:
  struct Impl;
  struct Tls;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::fakes
