/*
 * Reduces gRPC's peer text to the bare address, choosing by its scheme prefix: a fixed word for
 * local sockets, the host without its port for IPv4 and IPv6, the text unchanged for other
 * schemes.
 */
#include "lib/grpc/peer.h"

namespace rpc {

std::string PeerAddress(std::string_view peer) {
  if (peer.starts_with("unix:") || peer.starts_with("unix-abstract:")) return "unix";
  std::string_view rest;
  if (peer.starts_with("ipv4:")) {
    rest = peer.substr(5);
    return std::string(rest.substr(0, rest.rfind(':')));
  }
  if (!peer.starts_with("ipv6:")) return std::string(peer);
  rest = peer.substr(5);
  // The host in brackets, which newer releases write percent-encoded.
  for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"[", "]"}, {"%5B", "%5D"}}) {
    if (!rest.starts_with(open)) continue;
    // For "%5B::1%5D:5000" the closing mark is at 6 and the length is 6 - 3, which gives "::1".
    const size_t end = rest.find(close);
    if (end != std::string_view::npos) return std::string(rest.substr(open.size(), end - open.size()));
  }
  return std::string(rest);
}

}  // namespace rpc
