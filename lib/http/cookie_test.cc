/*
 * Checks the cookie helpers and the trusted-proxy rules on values built in memory, without a
 * server. Cookies are read from hand-added headers, then written to a response and read back
 * through a second request. The proxy tests cover range membership first and then the client
 * address that rests on it.
 */
#include "lib/http/cookie.h"

#include <gtest/gtest.h>

#include "lib/http/context.h"
#include "lib/http/trusted_proxies.h"

namespace http {
namespace {

TEST(Cookie, ReadsTheNamedCookieOfAnyHeader) {
  Request r("GET", "/core/x");
  // "%2B" decodes to a plus and "%20" to a blank, while the raw blank before the semicolon is
  // trimmed, which gives "k+1 x".
  r.headers.Add("Cookie", "a=1; sessionCaptchaId=k%2B1%20x ; b=2");
  r.headers.Add("Cookie", "late=\"quoted\"; bad=%zz");
  Context c(r);
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"sessionCaptchaId", "k+1 x"}, {"a", "1"}, {"late", "quoted"}, {"missing", std::nullopt},
      {"bad", std::nullopt},  // an escape that does not decode
      {"session", std::nullopt},  // names are whole
  };
  for (const auto& k : cases) EXPECT_EQ(GetCookie(c, k.name), k.want) << k.name;
}

TEST(Cookie, WritesOneHeaderPerCookieAndReadsItBack) {
  Request r("GET", "/core/x");
  Context c(r);
  Cookie captcha;
  captcha.name = "sessionCaptchaId";
  captcha.value = "a b;c";
  captcha.max_age = 300;
  SetCookie(c, captcha);
  Cookie flagged;
  flagged.name = "s";
  flagged.value = "v";
  flagged.path = "/core";
  flagged.domain = "example.test";
  flagged.secure = true;
  flagged.http_only = true;
  SetCookie(c, flagged);
  const auto headers = c.response().headers.Values("Set-Cookie");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], "sessionCaptchaId=a+b%3Bc; Path=/; Max-Age=300");
  EXPECT_EQ(headers[1], "s=v; Path=/core; Domain=example.test; HttpOnly; Secure");

  Request back("GET", "/core/x");
  // Only the name and value go back, as in a browser's request. The value's own semicolon is
  // written as "%3B", so the cut at the first semicolon cannot split it.
  back.headers.Add("Cookie", headers[0].substr(0, headers[0].find(';')));
  EXPECT_EQ(GetCookie(Context(back), "sessionCaptchaId"), "a b;c");
}

TEST(TrustedProxies, AddressesAndRanges) {
  TrustedProxies trusted({"10.0.0.0/8", "192.168.1.7", "fd00::/8", "::1"});
  struct Case {
    std::string address;
    bool inside;
  } cases[] = {
      {"10.1.2.3", true},   {"11.0.0.1", false},  {"192.168.1.7", true}, {"192.168.1.8", false},
      {"fd12::1", true},    {"fe80::1", false},   {"::1", true},         {"::ffff:10.0.0.9", true},
      {"not-an-ip", false}, {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(trusted.Contains(k.address), k.inside) << k.address;
  EXPECT_TRUE(TrustedProxies({"0.0.0.0/0"}).Contains("8.8.8.8"));
  EXPECT_FALSE(TrustedProxies().Contains("127.0.0.1"));
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "host.example", "::1/129", "1.2.3.4/8x"}) {
    EXPECT_THROW(TrustedProxies({bad}), std::invalid_argument) << bad;
  }
}

TEST(TrustedProxies, ClientAddressWalksForwardedForFromTheRight) {
  TrustedProxies trusted({"10.0.0.0/8"});
  struct Case {
    std::string peer, forwarded, real, want;
  } cases[] = {
      {"1.1.1.1", "2.2.2.2", "3.3.3.3", "1.1.1.1"},  // untrusted peer: its headers are ignored
      {"10.0.0.1", "2.2.2.2", "3.3.3.3", "2.2.2.2"},
      {"10.0.0.1", "9.9.9.9, 2.2.2.2, 10.0.0.5", "", "2.2.2.2"},
      {"10.0.0.1", "10.0.0.4, 10.0.0.5", "", "10.0.0.4"},  // all proxies: the left-most
      {"10.0.0.1", " , ", "3.3.3.3", "3.3.3.3"},
      {"10.0.0.1", "", "", "10.0.0.1"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(ClientAddress(k.peer, k.forwarded, k.real, trusted), k.want) << k.peer << " " << k.forwarded;
  }
}

}  // namespace
}  // namespace http
