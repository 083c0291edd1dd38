// The opening of connections to a database server (PostgreSQL, MySQL): one dial at a time
// after a growing, jittered pause while the server is away (dial::Gate), so that requests
// fail at once with the last dial's error instead of each dialling; and no connection
// that met its own socket, which a dial to a free port of the kernel's ephemeral range can
// (it would hold the port the server needs to start again). SQLite opens files: no gate.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "lib/db/dialect.h"
#include "lib/dial/gate.h"

namespace soci {
class session;
}

namespace db {

class ServerDial {
 public:
  explicit ServerDial(Dialect dialect, dial::GateOptions options = {});

  // Opens `s` with open(). While the server counts as away, throws the last dial's failure
  // again without dialling. A connection whose local and peer endpoints are equal is
  // closed and fails the open.
  void Open(soci::session& s, const std::function<void()>& open);

 private:
  const Dialect dialect_;
  dial::Gate gate_;
  std::mutex mu_;
  std::exception_ptr last_failure_;
};

}  // namespace db
