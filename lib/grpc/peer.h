// The address a served call came from, as the transport saw it: the value of
// rpc::kPeerAddressKey in the call's context, without the port ("127.0.0.1", "::1"; "unix"
// for a local socket). No caller can choose it, unlike the metadata.
#pragma once

#include <string>
#include <string_view>

#include "lib/context/context.h"

namespace rpc {

inline const ctx::Key<std::string> kPeerAddressKey{"grpc.peer"};

// The address of gRPC's peer text ("ipv4:127.0.0.1:5000", "ipv6:[::1]:5000",
// "ipv6:%5B::1%5D:5000", "unix:/path"); the text itself when it has another form.
std::string PeerAddress(std::string_view peer);

// The call's peer address; empty when the context has none (a call made in process).
inline std::string PeerAddressOf(const ctx::Context& c) {
  const std::string* address = c.Get(kPeerAddressKey);
  return address != nullptr ? *address : std::string();
}

}  // namespace rpc
