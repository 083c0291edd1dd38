// One outside HTTPS service at its base address: a call names its path, query and body;
// the answer's body comes back when its status is 2xx. A failure names the path and the
// status (with the start of the answer, where peers put their error codes), never the
// query or the request's body, which carry keys and tokens.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_client {
class Client;
}

namespace messaging::store {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Call {
  Call(std::string m, std::string p, Params q = {}, std::string b = {})
      : method(std::move(m)), path(std::move(p)), query(std::move(q)), body(std::move(b)) {}

  std::string method;
  std::string path;
  Params query;      // in this order
  std::string body;  // JSON when not empty
};

// A failed call: transport or a status outside 2xx.
class OutsideError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Outside {
 public:
  Outside(std::string base_url, std::shared_ptr<http_client::Client> client);
  virtual ~Outside() = default;

  // The answer's body; throws OutsideError.
  virtual std::string Send(const Call& call) const;

  const std::string& base_url() const { return base_url_; }

 private:
  std::string base_url_;
  std::shared_ptr<http_client::Client> client_;
};

// RFC 3986 percent-encoding: letters, digits and "-._~" stay, every other byte is %XX.
std::string Escape(std::string_view text);
// "k=v&k=v" of the parameters in their order, each side escaped.
std::string QueryText(const Params& params);

}  // namespace messaging::store
