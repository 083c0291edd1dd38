// The failures of the etcd client: etcd's own refusals (with their gRPC code) and the
// client's ("no available endpoints", no connection in time, a broken answer).
#pragma once

#include <stdexcept>
#include <string>

namespace etcd {

class Error : public std::runtime_error {
 public:
  // gRPC status codes etcd answers with; 0 for the client's own failures.
  static constexpr int kNotFound = 5;
  static constexpr int kUnauthenticated = 16;
  static constexpr int kInvalidArgument = 3;

  explicit Error(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Texts of the client's own failures.
inline constexpr const char* kNoEndpoints = "no available endpoints";
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

}  // namespace etcd
