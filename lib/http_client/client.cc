/*
 * Picks one of two transports for each request by its URL alone and returns that transport's
 * answer. A null callback asks for the whole body in the response, a callback for the body in
 * pieces as they arrive. The line splitter works apart from the client: a stream's callback feeds
 * it pieces, and it holds back the unfinished tail until a later piece completes it.
 */
#include "lib/http_client/client.h"

#include <algorithm>
#include <cctype>

#include "lib/http_client/plain_request.h"
#include "lib/http_client/transport.h"

namespace http_client {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

Error Failure(Error::Kind kind, const std::string& what, const Request& request) {
  // With neither mark in the URL the find gives npos, and substr then keeps all of it.
  const std::string_view url = std::string_view(request.url).substr(0, request.url.find_first_of("?#"));
  return Error(kind, what + " (" + request.method + " " + std::string(url) + ")");
}

std::string Response::Header(std::string_view name) const {
  const std::string lower = Lower(name);
  for (const auto& [key, value] : headers) {
    if (key == lower) return value;
  }
  return {};
}

Client::Client(Options options) : plain_(MakePlainTransport(options)), curl_(MakeCurlTransport(options)) {}

Client::~Client() = default;

Response Client::Do(const Request& request) {
  if (IsPlainUrl(request.url)) return plain_->Exchange(request, nullptr, nullptr);
  return curl_->Exchange(request, nullptr, nullptr);
}

Response Client::Stream(const Request& request, const OnData& on_data, const StopSignal* stop) {
  if (IsPlainUrl(request.url)) return plain_->Exchange(request, &on_data, stop);
  return curl_->Exchange(request, &on_data, stop);
}

bool LineSplitter::Feed(std::string_view piece) {
  pending_.append(piece);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    // This view points into pending_, so the callback must copy a line it wants to keep.
    std::string_view line(pending_.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!on_line_(line)) {
      // The refused line counts as consumed; the text after it stays for Rest().
      pending_.erase(0, end + 1);
      return false;
    }
  }
  pending_.erase(0, start);
  return true;
}

}  // namespace http_client
