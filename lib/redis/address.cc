/*
 * Splits the text of a server address into host and port and joins them again; brackets exist only
 * in the text, so "[::1]:7000" is kept as host "::1".
 */
#include "lib/redis/address.h"

#include <charconv>

#include "lib/format/sprintf.h"
#include "lib/redis/reply.h"

namespace redisdb {

std::string Address::ToString() const {
  if (host.find(':') != std::string::npos) return format::Sprintf("[%s]:%d", host, port);
  return format::Sprintf("%s:%d", host, port);
}

Address ParseAddress(std::string_view text) {
  auto bad = [&] { return Error(format::Sprintf("redis: bad address %q, want host:port", text)); };
  // The last colon is the separator, since an IPv6 host has colons of its own: "[::1]:7000" gives
  // "[::1]" and "7000".
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) throw bad();
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    throw bad();  // an IPv6 host must be in brackets
  }
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Parsing has to use up the whole port text: "12ab" yields 12 but stops before "ab".
  if (host.empty() || ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) {
    throw bad();
  }
  return Address{std::string(host), number};
}

}  // namespace redisdb
