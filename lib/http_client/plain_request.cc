/*
 * Turns a plain URL and the caller's request into the bytes that open an HTTP/1.1 exchange.
 * ParseTarget cuts the URL into the host and port, the authority for the Host header and the path;
 * RequestHead then writes the head from that Target. Both throw on bad input, so running them
 * before dialling keeps a bad request off the network. IsPlainUrl must hold first, as the scheme
 * is cut off by length alone.
 */
#include "lib/http_client/plain_request.h"

#include <algorithm>
#include <charconv>

#include "lib/http_client/transport.h"

namespace http_client {

namespace {

constexpr std::string_view kScheme = "http://";

std::string_view Authority(std::string_view url) {
  const std::string_view rest = url.substr(kScheme.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

// A port of the URL, or nothing when it is no number from 1 to 65535.
bool ReadPort(std::string_view text, std::uint16_t& port) {
  if (text.empty()) return true;  // the scheme's own
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first non-digit, so "80x" leaves `end` short of the text's end; 65536
  // does not fit 16 bits and sets `ec`.
  return ec == std::errc() && end == text.data() + text.size() && port != 0;
}

bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && Lower(a) == Lower(b); }

// A line break or another control character would end the line early: what follows would
// be read by the peer as more of the request.
bool FitsOnALine(std::string_view text) {
  // As unsigned char, bytes from 0x80 up pass; where char is signed they would be negative and
  // count as below 0x20.
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

bool OneWord(std::string_view text) { return FitsOnALine(text) && text.find(' ') == std::string_view::npos; }

}  // namespace

bool IsPlainUrl(std::string_view url) {
  return url.size() >= kScheme.size() && Lower(url.substr(0, kScheme.size())) == kScheme &&
         Authority(url).find('@') == std::string_view::npos;
}

std::string Target::PoolKey() const { return Lower(host) + ":" + std::to_string(port); }

Target ParseTarget(const Request& request) {
  const std::string_view url = request.url;
  const std::string_view authority = Authority(url);
  std::string_view path = url.substr(kScheme.size() + authority.size());
  path = path.substr(0, path.find('#'));

  std::string_view host = authority, port;
  bool well_formed = true;
  // Brackets are looked at first because the address has colons of its own: "[::1]:8080" gives
  // close 4, host "::1" and port "8080".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    well_formed = close != std::string_view::npos;
    // Without a ']' the count is npos - 1, which substr clamps; that host goes unused, as
    // well_formed is false.
    host = authority.substr(1, close - 1);
    const std::string_view after = well_formed ? authority.substr(close + 1) : "";
    well_formed = well_formed && (after.empty() || after.front() == ':');
    port = after.empty() ? after : after.substr(1);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  Target t;
  if (!well_formed || host.empty() || !ReadPort(port, t.port)) {
    throw Failure(Error::Kind::kOther, "http client: malformed URL", request);
  }
  t.host = host;
  t.host_header = authority;
  t.path = path.empty() ? "/" : path.starts_with('?') ? "/" + std::string(path) : std::string(path);
  return t;
}

bool SendsBody(const Request& request) {
  return request.method != "HEAD" && (!request.body.empty() || request.send_body);
}

std::string RequestHead(const Request& request, const Target& target) {
  bool fits = OneWord(request.method) && OneWord(target.path);
  std::string head = request.method + " " + target.path + " HTTP/1.1\r\n";
  // A Host from the caller, in whatever case, replaces the URL's.
  if (std::none_of(request.headers.begin(), request.headers.end(),
                   [](const auto& h) { return SameName(h.first, "host"); })) {
    head += "Host: " + target.host_header + "\r\n";
  }
  for (const auto& [name, value] : request.headers) {
    fits = fits && FitsOnALine(name) && FitsOnALine(value);
    head += name + ": " + value + "\r\n";
  }
  if (!fits) {
    throw Failure(Error::Kind::kOther, "http client: a control character in the request line or a header", request);
  }
  if (SendsBody(request)) head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  head += "\r\n";
  return head;
}

}  // namespace http_client
