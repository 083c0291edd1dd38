/*
 * Finds one cookie among the request's Cookie headers and builds Set-Cookie text for the answer.
 * Values are escaped on writing and unescaped on reading, so a semicolon inside a value survives
 * the round trip.
 */
#include "lib/http/cookie.h"

#include "lib/http/context.h"
#include "lib/http/headers.h"
#include "lib/http/query_escape.h"

namespace http {

// The first pair with the name ends the search over all headers, so a later duplicate is not
// looked at, even when the first value does not unescape.
std::optional<std::string> GetCookie(const Context& c, std::string_view name) {
  for (const std::string& header : c.request().headers.Values("Cookie")) {
    std::string_view rest(header);
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      std::string_view pair = TrimBlanks(rest.substr(0, end));
      // At the last pair npos + 1 would wrap to 0 and parse the same text forever, so the rest is
      // emptied instead.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos || TrimBlanks(pair.substr(0, eq)) != name) continue;
      std::string_view value = TrimBlanks(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return QueryUnescape(value);
    }
  }
  return std::nullopt;
}

void SetCookie(Context& c, const Cookie& cookie) {
  std::string text = cookie.name + "=" + QueryEscape(cookie.value);
  text += "; Path=" + (cookie.path.empty() ? std::string("/") : cookie.path);
  if (!cookie.domain.empty()) text += "; Domain=" + cookie.domain;
  if (cookie.max_age > 0) text += "; Max-Age=" + std::to_string(cookie.max_age);
  if (cookie.max_age < 0) text += "; Max-Age=0";
  if (cookie.http_only) text += "; HttpOnly";
  if (cookie.secure) text += "; Secure";
  c.response().headers.Add("Set-Cookie", std::move(text));
}

}  // namespace http
