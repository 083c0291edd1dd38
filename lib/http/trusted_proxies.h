// The proxies whose forwarding headers the service believes (the setting
// `Server.HTTP.TrustedProxies`: addresses or CIDR ranges, none by default). Without a
// listed proxy in front, "X-Forwarded-For" and "X-Real-IP" are whatever the caller wrote,
// so the client address is the connection's own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Entries like "10.0.0.1", "10.0.0.0/8", "::1", "fd00::/8". Throws std::invalid_argument
  // for an entry that is neither.
  explicit TrustedProxies(const std::vector<std::string>& entries);

  bool empty() const { return ranges_.empty(); }
  // Whether the address (no port) lies in a listed range; text that is no address does not.
  bool Contains(std::string_view address) const;

 private:
  struct Range {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
    int prefix = 0;
  };
  std::vector<Range> ranges_;
};

// The client address of a request that came from `peer` (host only): the peer itself
// unless it is a trusted proxy; then the right-most "X-Forwarded-For" entry that is not a
// trusted proxy (the left-most when all are), else "X-Real-IP", else the peer.
std::string ClientAddress(std::string_view peer, std::string_view forwarded_for, std::string_view real_ip,
                          const TrustedProxies& trusted);

}  // namespace http
