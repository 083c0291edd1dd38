/*
 * Turns a Call into one HTTP request and returns the body of a 2xx answer. Send joins base address
 * and path, adds the query that QueryText builds with Escape, and turns client errors and other
 * statuses into OutsideError.
 */
#include "core/messaging/store/outside.h"

#include "lib/http_client/client.h"

namespace messaging::store {

namespace {

constexpr size_t kAnswerShown = 200;  // bytes of a failed answer named in the error

}  // namespace

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15: "é" in UTF-8 becomes
  // "%C3%A9".
  for (const unsigned char ch : text) {
    const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                       ch == '-' || ch == '.' || ch == '_' || ch == '~';
    if (plain) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(kHex[ch >> 4]);
      out.push_back(kHex[ch & 0xF]);
    }
  }
  return out;
}

std::string QueryText(const Params& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += Escape(key) + "=" + Escape(value);
  }
  return out;
}

Outside::Outside(std::string base_url, std::shared_ptr<http_client::Client> client)
    : base_url_(std::move(base_url)), client_(std::move(client)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::string Outside::Send(const Call& call) const {
  http_client::Request request;
  request.method = call.method;
  request.url = base_url_ + call.path;
  if (!call.query.empty()) request.url += "?" + QueryText(call.query);
  if (!call.body.empty()) {
    request.body = call.body;
    request.headers.emplace_back("Content-Type", "application/json");
  }
  // Set for a POST with an empty body too, as the template list sends.
  request.send_body = call.method == "POST";
  http_client::Response response;
  try {
    response = client_->Do(request);
  } catch (const http_client::Error& e) {
    // The client's text names the address without its query.
    throw OutsideError("调用" + call.path + "失败: " + e.what());
  }
  if (response.status < 200 || response.status > 299) {
    // Callers search this text for the peer's error code, so the start of the answer must stay in
    // it.
    throw OutsideError("调用" + call.path + "失败: 状态" + std::to_string(response.status) + ": " +
                       response.body.substr(0, kAnswerShown));
  }
  return std::move(response.body);
}

}  // namespace messaging::store
