#include "core/dashboard/package/package_fetch.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "lib/errors/response_error.h"
#include "lib/http_client/client.h"
#include "lib/json/json.h"

namespace dashboard::packages {

namespace {

constexpr int64_t kFetchFailed = 120050005;

[[noreturn]] void FetchFailed(const std::string& status) {
  throw errors::NewResponse(400, kFetchFailed, json::object{{"status", status}}, "下载包失败: %s", status);
}

// The address as an absolute http or https URL; `base` resolves a relative redirect.
std::string Checked(const std::string& url, const std::string& base = {}) {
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
  const std::string scheme(resolved.scheme());
  if (scheme != "http" && scheme != "https") FetchFailed("only http and https addresses are fetched");
  if (resolved.host().empty()) FetchFailed("bad address");
  return std::string(resolved.buffer());
}

}  // namespace

std::string Fetch(const std::string& url, const FetchLimits& limits) {
  http_client::Client client;
  std::string address = Checked(url);
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) FetchFailed("time limit passed");
    http_client::Request request;
    request.url = address;
    request.timeout = left;
    std::string body;
    bool too_large = false;
    const http_client::Response answer = client.Stream(request, [&](std::string_view piece) {
      if (body.size() + piece.size() > limits.max_bytes) {
        too_large = true;
        return false;
      }
      body.append(piece);
      return true;
    });
    if (answer.status >= 300 && answer.status < 400 && !answer.Header("location").empty()) {
      if (redirects >= limits.max_redirects) FetchFailed("too many redirects");
      address = Checked(answer.Header("location"), address);
      continue;
    }
    if (answer.status != 200) FetchFailed(std::to_string(answer.status));
    if (too_large) FetchFailed("package larger than the limit");
    return body;
  }
}

}  // namespace dashboard::packages
