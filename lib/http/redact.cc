#include "lib/http/redact.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace http {
namespace {

// Keys that are a secret exactly, and words that make any key holding them one.
// The envelope of a protected value and its opened text are secrets too, and so is the
// answer to a login's picture or message code.
constexpr std::array<std::string_view, 5> kExactSecretKeys = {"sk", "key", "ciphertext", "plaintext", "verifycode"};
constexpr std::array<std::string_view, 7> kSecretWords = {"token", "authorization", "secret", "password",
                                                           "pwd", "captcha", "cookie"};

int QueryKeyHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key decoded ("%73" and "+"), in lower case.
std::string NormalQueryKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < key.size()) {
      const int hi = QueryKeyHexDigit(key[i + 1]), lo = QueryKeyHexDigit(key[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

bool IsSecretKey(std::string_view key) {
  const std::string k = NormalQueryKey(key);
  if (std::find(kExactSecretKeys.begin(), kExactSecretKeys.end(), k) != kExactSecretKeys.end()) return true;
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&k](std::string_view word) { return k.find(word) != std::string::npos; });
}

std::string RedactQuery(std::string_view raw_query) {
  std::string out;
  out.reserve(raw_query.size());
  size_t from = 0;
  while (from <= raw_query.size()) {
    size_t end = raw_query.find_first_of("&;", from);
    if (end == std::string_view::npos) end = raw_query.size();
    const std::string_view pair = raw_query.substr(from, end - from);
    const size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    if (eq != std::string_view::npos && IsSecretKey(key)) {
      out.append(key);
      out += '=';
      out.append(kMasked);
    } else {
      out.append(pair);
    }
    if (end == raw_query.size()) break;
    out += raw_query[end];
    from = end + 1;
  }
  return out;
}

std::span<const std::string_view> RecordedHeaders() {
  static constexpr std::array<std::string_view, 2> kHeaders = {"user-agent", "content-type"};
  return kHeaders;
}

}  // namespace http
