// The request as handlers see it: method, decoded path and query, headers, body and the
// peer's address. Built by the server from the wire; tests build it directly.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/body.h"
#include "lib/http/headers.h"
#include "lib/http/multipart.h"

namespace http {

class Request {
 public:
  Request() = default;
  // Parses the target ("/a%20b?x=1"); throws std::invalid_argument on a malformed one.
  Request(std::string method, std::string target);

  std::string method;       // as sent ("GET")
  std::string target;       // as sent, path and query
  std::string path;         // percent-decoded path
  std::string raw_path;     // path as sent
  std::string raw_query;    // query as sent, without "?"
  Headers headers;
  Body body;
  std::string remote_addr;  // peer address, "ip:port" or "[ip]:port"
  unsigned version = 11;    // 10 or 11

  void SetTarget(std::string target);

  // First decoded value of a query parameter, or empty text.
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& QueryParams() const { return query_; }

  std::string Header(std::string_view name) const { return headers.Get(name); }

  // The multipart form of the body, parsed on first use; throws std::invalid_argument
  // when the body is not a well-formed multipart/form-data body.
  MultipartForm& Form();

 private:
  std::vector<std::pair<std::string, std::string>> query_;
  std::unique_ptr<MultipartForm> form_;
};

}  // namespace http
