/*
 * Downloads a dashboard package over http or https within limits on time, size, redirects and
 * hosts. Fetch turns the text into a URL with Checked, has CheckedAddress resolve and judge the
 * host, and streams the answer into memory. A redirect target passes through the same two steps
 * before it is requested, so an allowed first host does not vouch for the next one.
 */
#include "core/dashboard/face/package_fetch.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "lib/errors/response_error.h"
#include "lib/http_client/client.h"
#include "lib/json/json.h"

namespace dashboard::packages {

namespace {

namespace asio = boost::asio;

// Carried by each refusal raised through FetchFailed; what client.Stream throws itself passes
// through without it.
constexpr int64_t kFetchFailed = 120050005;

[[noreturn]] void FetchFailed(const std::string& status) {
  throw errors::NewResponse(400, kFetchFailed, json::object{{"status", status}}, "下载包失败: %s", status);
}

// Whether an address is one of the open internet: not this machine, a private or shared
// network, a link, multicast, or reserved (IPv4 in IPv6 judged as IPv4).
bool IsPublic(const asio::ip::address& address) {
  if (address.is_v6()) {
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return IsPublic(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    const auto b = v6.to_bytes();
    if (v6.is_loopback() || v6.is_unspecified() || v6.is_multicast() || v6.is_link_local() || v6.is_site_local()) {
      return false;
    }
    return (b[0] & 0xfe) != 0xfc;  // fc00::/7, unique local
  }
  const uint32_t a = address.to_v4().to_uint();
  const auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x0a000000, 8) || in(0x7f000000, 8) || in(0xa9fe0000, 16) ||
           in(0xac100000, 12) || in(0xc0a80000, 16) || in(0x64400000, 10) || in(0xc0000000, 24) ||
           in(0xe0000000, 4) || in(0xf0000000, 4));
}

bool Allowed(std::string_view host, const std::vector<std::string>& allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [host](const std::string& a) {
    // The size test comes first because std::equal reads as many characters of `host` as `a` has.
    return a.size() == host.size() && std::equal(a.begin(), a.end(), host.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  });
}

// The address the request connects to: empty for an allowed host (looked up as usual),
// else the first of the name's addresses once every one of them is public.
std::string CheckedAddress(const boost::urls::url& url, const std::vector<std::string>& allowed) {
  std::string host(url.encoded_host_address());
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (Allowed(host, allowed)) return {};
  const std::string port = url.has_port() ? std::string(url.port()) : url.scheme() == "https" ? "443" : "80";
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  const auto found = resolver.resolve(host, port, ec);
  if (ec || found.empty()) FetchFailed("host not found");
  for (const auto& entry : found) {
    // One non-public address refuses the whole name, even when its others are public.
    if (!IsPublic(entry.endpoint().address())) FetchFailed("address not fetched");
  }
  // Handing over the judged address spares a second lookup, which could answer differently.
  return found.begin()->endpoint().address().to_string();
}

// The address as an absolute http or https URL; `base` resolves a relative redirect.
boost::urls::url Checked(const std::string& url, const std::string& base = {}) {
  boost::urls::url resolved;
  if (!base.empty()) {
    auto b = boost::urls::parse_uri(base);
    auto ref = boost::urls::parse_uri_reference(url);
    if (!b || !ref) FetchFailed("bad address");
    boost::urls::resolve(*b, *ref, resolved);
  } else {
    auto u = boost::urls::parse_uri(url);
    if (!u) FetchFailed("bad address");
    resolved = *u;
  }
  // Tested after resolving, so a redirect to file: is refused like a first address.
  const std::string scheme(resolved.scheme());
  if (scheme != "http" && scheme != "https") FetchFailed("only http and https addresses are fetched");
  if (resolved.host().empty()) FetchFailed("bad address");
  return resolved;
}

}  // namespace

std::string Fetch(const std::string& url, const FetchLimits& limits) {
  http_client::Client client;
  boost::urls::url address = Checked(url);
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  for (int redirects = 0;; ++redirects) {
    // One deadline spans the whole chain: with 1500 ms allowed and 400 ms used by the first hop,
    // the second gets 1100 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) FetchFailed("time limit passed");
    http_client::Request request;
    request.url = std::string(address.buffer());
    request.connect_address = CheckedAddress(address, limits.allowed_hosts);
    request.timeout = left;
    std::string body;
    bool too_large = false;
    const http_client::Response answer = client.Stream(request, [&](std::string_view piece) {
      // A body of exactly max_bytes passes; the piece that would exceed it is not appended.
      if (body.size() + piece.size() > limits.max_bytes) {
        too_large = true;
        return false;
      }
      body.append(piece);
      return true;
    });
    if (answer.status >= 300 && answer.status < 400 && !answer.Header("location").empty()) {
      // With max_redirects at 3, counts 0, 1 and 2 are followed and the fourth redirect is
      // refused.
      if (redirects >= limits.max_redirects) FetchFailed("too many redirects");
      address = Checked(answer.Header("location"), request.url);
      continue;
    }
    if (answer.status != 200) FetchFailed(std::to_string(answer.status));
    if (too_large) FetchFailed("package larger than the limit");
    return body;
  }
}

}  // namespace dashboard::packages
