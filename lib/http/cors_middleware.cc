/*
 * Turns the CORS settings into a handler that admits or refuses a request by its Origin header.
 * The settings are checked and joined into header text once, when the handler is built, so bad
 * origins fail at startup and not on a request. An OPTIONS request from an allowed origin is
 * answered on the spot; other allowed requests get their headers and go on down the chain.
 */
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "lib/http/context.h"
#include "lib/http/middleware.h"

namespace http {

namespace cors_detail {

std::string Lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string JoinComma(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ",";
    out += s;
  }
  return out;
}

// An empty methods, headers or max_age text means that its header is left out of the preflight
// answer.
struct Policy {
  bool allow_all = false;
  std::vector<std::string> origins;  // lower case
  std::string methods, headers, max_age;
  bool credentials = false;

  bool Allows(const std::string& origin) const {
    if (allow_all) return true;
    return std::find(origins.begin(), origins.end(), Lower(origin)) != origins.end();
  }
};

}  // namespace cors_detail

HandlerFunc CorsMiddleware(const settings::CORS& config) {
  // Handlers are copied into route chains; the shared pointer lets the copies use one policy,
  // which is not changed after this function returns.
  auto policy = std::make_shared<cors_detail::Policy>();
  if (config.allow_origins.empty()) throw std::invalid_argument("conflict settings: all origins disabled");
  for (const auto& o : config.allow_origins) {
    std::string lower = cors_detail::Lower(o);
    bool scheme = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
    if (o.find('*') == std::string::npos && !scheme) {
      throw std::invalid_argument("bad origin: origins must contain '*' or include http://,https://");
    }
    if (o == "*") policy->allow_all = true;
    policy->origins.push_back(lower);
  }
  std::vector<std::string> methods;
  for (const auto& m : config.allow_methods) {
    std::string up = m;
    for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    methods.push_back(up);
  }
  policy->methods = cors_detail::JoinComma(methods);
  policy->headers = cors_detail::JoinComma(config.allow_headers);
  policy->credentials = config.allow_credentials;
  // Zero or a negative age leaves the text empty, and so no max-age header is sent.
  if (config.max_age > 0) policy->max_age = std::to_string(config.max_age);

  return [policy](Context& c) {
    std::string origin = c.GetHeader("Origin");
    if (origin.empty()) return c.Next();  // not a cross-origin request
    if (!policy->Allows(origin)) {
      // Next is not called, so the handlers after this one do not run for a refused origin.
      c.AbortWithStatus(403);
      return;
    }
    // A wildcard answer cannot carry credentials, so the origin is echoed then.
    std::string allow_origin = policy->allow_all && !policy->credentials ? "*" : origin;
    if (c.Method() == "OPTIONS") {
      if (policy->credentials) c.Header("Access-Control-Allow-Credentials", "true");
      if (!policy->methods.empty()) c.Header("Access-Control-Allow-Methods", policy->methods);
      if (!policy->headers.empty()) c.Header("Access-Control-Allow-Headers", policy->headers);
      if (!policy->max_age.empty()) c.Header("Access-Control-Max-Age", policy->max_age);
      c.Header("Access-Control-Allow-Origin", allow_origin);
      if (allow_origin != "*") c.response().headers.Add("Vary", "Origin");
      c.AbortWithStatus(204);
      return;
    }
    if (policy->credentials) c.Header("Access-Control-Allow-Credentials", "true");
    c.Header("Access-Control-Allow-Origin", allow_origin);
    // An echoed origin makes the answer differ by caller, so a cache must keep them apart. Add
    // leaves room for other Vary values, such as the one the gzip middleware adds.
    if (allow_origin != "*") c.response().headers.Add("Vary", "Origin");
    c.Next();
  };
}

}  // namespace http
