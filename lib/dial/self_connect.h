// A TCP dial to a port of the kernel's ephemeral range on this host, while nothing listens
// there, can be handed that very port as its source: the socket then connects to itself
// and reads back what it writes. Such a socket also holds the port the server wants.
#pragma once

namespace dial {

// The socket's local and peer endpoints are equal (address and port).
bool IsSelfConnected(int fd);

}  // namespace dial
