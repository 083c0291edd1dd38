/*
 * Decides which address counts as the client's when a request may have come through proxies.
 * Configured entries are parsed once into byte ranges, and an invalid one throws during
 * construction. Contains parses its text the same way and compares only the prefix bits.
 * ClientAddress consults the forwarding headers only after the peer itself has been found in a
 * listed range.
 */
#include "lib/http/trusted_proxies.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "lib/http/headers.h"

namespace http {

namespace {

// An IPv4 address fills the first 4 bytes and leaves the rest zero; `v6` tells the two families
// apart.
struct Address {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
};

// IPv4 and IPv6 texts; an IPv4-mapped IPv6 address counts as its IPv4 address.
std::optional<Address> ParseAddress(std::string_view text) {
  const std::string s(text);
  Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(std::begin(kMapped), std::end(kMapped), a.bytes.begin())) {
    std::array<uint8_t, 16> v4{};
    std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.begin());
    a.bytes = v4;
    return a;
  }
  a.v6 = true;
  return a;
}

}  // namespace

TrustedProxies::TrustedProxies(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    std::string_view text = TrimBlanks(entry);
    const size_t slash = text.find('/');
    const auto address = ParseAddress(text.substr(0, slash));
    if (!address) throw std::invalid_argument("TrustedProxies: not an address or range: " + entry);
    Range r;
    r.v6 = address->v6;
    r.bytes = address->bytes;
    const int bits = r.v6 ? 128 : 32;
    // An entry without a slash keeps the full length and so matches a single address.
    r.prefix = bits;
    if (slash != std::string_view::npos) {
      const std::string digits(text.substr(slash + 1));
      size_t used = 0;
      // When stoi throws, the prefix stays -1 and is rejected below. Comparing `used` with the
      // length also rejects trailing text, as in "8x".
      int prefix = -1;
      try {
        prefix = std::stoi(digits, &used);
      } catch (const std::exception&) {
      }
      if (digits.empty() || used != digits.size() || prefix < 0 || prefix > bits) {
        throw std::invalid_argument("TrustedProxies: bad prefix length: " + entry);
      }
      r.prefix = prefix;
    }
    ranges_.push_back(r);
  }
}

bool TrustedProxies::Contains(std::string_view text) const {
  const auto address = ParseAddress(TrimBlanks(text));
  if (!address) return false;
  for (const Range& r : ranges_) {
    if (r.v6 != address->v6) continue;
    int left = r.prefix;
    bool inside = true;
    for (size_t i = 0; left > 0 && inside; ++i, left -= 8) {
      const uint8_t mask = left >= 8 ? 0xff : uint8_t(0xff << (8 - left));
      inside = (r.bytes[i] & mask) == (address->bytes[i] & mask);
    }
    if (inside) return true;
  }
  return false;
}

std::string ClientAddress(std::string_view peer, std::string_view forwarded_for, std::string_view real_ip,
                          const TrustedProxies& trusted) {
  if (!trusted.Contains(peer)) return std::string(peer);
  std::string_view rest = forwarded_for, leftmost;
  // Walks from the right, where the nearest proxy appends its entry. For "a, b, p" with only p
  // trusted, p is passed over and b is returned without looking at a.
  while (!rest.empty()) {
    const size_t comma = rest.rfind(',');
    std::string_view item = TrimBlanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    if (item.empty()) continue;
    if (!trusted.Contains(item)) return std::string(item);
    leftmost = item;
  }
  if (!leftmost.empty()) return std::string(leftmost);
  std::string_view real = TrimBlanks(real_ip);
  if (!real.empty()) return std::string(real);
  return std::string(peer);
}

}  // namespace http
