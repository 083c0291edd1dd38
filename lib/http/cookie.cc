#include "lib/http/cookie.h"

#include <cctype>

#include "lib/http/headers.h"

namespace http {

namespace {

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += char(ch);
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> GetCookie(const Context& c, std::string_view name) {
  for (const std::string& header : c.request().headers.Values("Cookie")) {
    std::string_view rest(header);
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      std::string_view pair = TrimBlanks(rest.substr(0, end));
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
