// Server addresses in the settings' "host:port" form ("[::1]:6379" for IPv6 hosts).
#pragma once

#include <string>
#include <string_view>

namespace redisdb {

struct Address {
  std::string host;
  int port = 0;

  std::string ToString() const;  // back in "host:port" form
  bool operator==(const Address&) const = default;
};

// Throws Error for a text without a host, or without a port in 1..65535.
Address ParseAddress(std::string_view text);

}  // namespace redisdb
