/*
 * Checks websocket handshakes and records their acceptance on the response. UpgradeCheck is a
 * chain step that answers a malformed handshake with 400 and a foreign origin with 403, and
 * otherwise lets the chain continue. AcceptWebSocket performs no handshake checks of its own, so a
 * route that needs them must run UpgradeCheck first.
 */
#include "lib/http/websocket.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "lib/http/context.h"
#include "lib/http/request.h"
#include "lib/http/upgrade_plan.h"

namespace http {
namespace {

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether the comma-separated header value lists `token` (letter case ignored).
bool ListsToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (IEquals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool IsWebSocketHandshake(const Request& r) {
  // Version 11 stands for HTTP/1.1. Both headers are searched as lists, so "Connection:
  // keep-alive, Upgrade" qualifies.
  return r.method == "GET" && r.version >= 11 && ListsToken(r.headers.Get("Upgrade"), "websocket") &&
         ListsToken(r.headers.Get("Connection"), "upgrade") && !r.headers.Get("Sec-WebSocket-Key").empty();
}

bool OriginAllowed(const Request& r) {
  // Browsers send Origin with a websocket handshake; a request without one is let through.
  if (!r.headers.Has("Origin")) return true;
  const std::string header = r.headers.Get("Origin");
  std::string_view origin = header;
  const size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  origin.remove_prefix(scheme + 3);
  origin = origin.substr(0, origin.find('/'));
  return IEquals(origin, r.headers.Get("Host"));
}

void UpgradeCheck(Context& c) {
  if (!IsWebSocketHandshake(c.request())) {
    c.Data(400, "text/plain; charset=utf-8", "Bad Request");
    return c.Abort();
  }
  if (!OriginAllowed(c.request())) {
    c.Data(403, "text/plain; charset=utf-8", "Forbidden");
    return c.Abort();
  }
  c.Next();
}

void AcceptWebSocket(Context& c, WebSocketOptions options, ChannelOpened opened) {
  c.Status(101);
  // Options and callback move into a shared plan that outlives this call. Abort then keeps later
  // steps of the chain from running.
  c.response().upgrade = std::make_shared<UpgradePlan>(UpgradePlan{std::move(options), std::move(opened)});
  c.response().written = true;
  c.Abort();
}

}  // namespace http
