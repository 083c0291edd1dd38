// The request headers that name a client: "Cookie" and the forwarding headers. The input
// is a Cookie header line, an "X-Forwarded-For" line, an "X-Real-IP" line, then a cookie
// value. A cookie written by SetCookie reads back as written whatever its value; the
// client address is the peer unless the peer is a trusted proxy, and then one of the
// addresses the headers name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "lib/http/context.h"
#include "lib/http/cookie.h"
#include "lib/http/headers.h"
#include "lib/http/trusted_proxies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  const std::string cookie_header(fuzz::NextLine(input)), forwarded(fuzz::NextLine(input)),
      real(fuzz::NextLine(input));
  const std::string value(input);

  http::Request request("GET", "/core/auth/captcha");
  request.headers.Add("Cookie", cookie_header);
  http::Context c(request);
  (void)http::GetCookie(c, "sessionCaptchaId");

  http::Cookie cookie;
  cookie.name = "sessionCaptchaId";
  cookie.value = value;
  http::SetCookie(c, cookie);
  const std::string written = c.response().headers.Get("Set-Cookie");
  http::Request back("GET", "/core/auth/login");
  back.headers.Add("Cookie", written.substr(0, written.find(';')));
  const auto read = http::GetCookie(http::Context(back), "sessionCaptchaId");
  fuzz::Check(read && *read == value, "a written cookie reads back as written", value);

  static const http::TrustedProxies trusted({"10.0.0.0/8", "::1"});
  fuzz::Check(http::ClientAddress("192.0.2.1", forwarded, real, trusted) == "192.0.2.1",
              "an untrusted peer is the client");
  const std::string client = http::ClientAddress("10.0.0.1", forwarded, real, trusted);
  const bool named = client == "10.0.0.1" || forwarded.find(client) != std::string::npos ||
                     std::string(http::TrimBlanks(real)) == client;
  fuzz::Check(named && !client.empty(), "the client is the peer or an address the headers name", client);
  return 0;
}
