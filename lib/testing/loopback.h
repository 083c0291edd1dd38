// TCP sockets on 127.0.0.1 for tests that need a port in a given state: bound and not
// listening (dials are refused), listening, or free.
#pragma once

namespace testing_support {

// A socket bound to 127.0.0.1:port (0: a port the kernel picks), not listening; -1 when
// the port is taken. `reuse` sets SO_REUSEADDR, as servers do.
int BindLoopback(int port, bool reuse = true);
// The local port of a socket.
int PortOf(int fd);
// A port of 127.0.0.1 that nothing holds right now.
int FreeLoopbackPort();
// Closes the socket with a reset, so that no TIME_WAIT holds its port.
void ResetClose(int fd);

}  // namespace testing_support
