/*
 * Runs the caller's open function behind a gate and reports the outcome back to it. A refused
 * caller gets the stored last failure, which mu_ guards because several threads may open at once.
 * After a successful dial the driver's socket is checked for being connected to itself.
 */
#include "lib/db/server_dial.h"

#include <mysql.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <string>

#include "lib/dial/self_connect.h"
#include "lib/lazy_library/lazy_library.h"

namespace db {

namespace server_dial_detail {

// The client library the PostgreSQL backend loaded (dlopen hands back the same one).
const lazy::Library& Libpq() {
  static const lazy::Library library("libpq.so.5", "PostgreSQL 客户端库加载失败,");
  return library;
}

}  // namespace server_dial_detail

}  // namespace db

LAZY_ENTRY(db::server_dial_detail::Libpq, int, PQsocket, (const PGconn* conn), (conn))

namespace db {

namespace server_dial_detail {

// The connection's socket, or -1.
int SocketOf(Dialect dialect, soci::session& s) {
  // The casts are unchecked: the dialect must match the session's backend, and the session must
  // already be open.
  switch (dialect) {
    case Dialect::kPostgres:
      return PQsocket(static_cast<soci::postgresql_session_backend*>(s.get_backend())->conn_);
    case Dialect::kMySQL:
      return static_cast<int>(mysql_get_socket(static_cast<soci::mysql_session_backend*>(s.get_backend())->conn_));
    case Dialect::kSQLite:
      break;
  }
  return -1;
}

}  // namespace server_dial_detail

ServerDial::ServerDial(Dialect dialect, dial::GateOptions options) : dialect_(dialect), gate_(options) {}

void ServerDial::Open(soci::session& s, const std::function<void()>& open) {
  if (dialect_ == Dialect::kSQLite) return open();
  std::string why;
  if (!gate_.Admit(&why)) {
    // Copied under the lock and thrown outside it. It is null until a dial has failed; the gate's
    // own reason is thrown then.
    std::exception_ptr last;
    {
      std::lock_guard lock(mu_);
      last = last_failure_;
    }
    if (last) std::rethrow_exception(last);
    throw soci::soci_error(why);
  }
  try {
    open();
    const int fd = server_dial_detail::SocketOf(dialect_, s);
    if (fd >= 0 && dial::IsSelfConnected(fd)) {
      // Closing first gives up the port; the throw then lands in the catch below and counts as a
      // failed dial.
      s.close();
      throw soci::soci_error("connection to the database server connected to itself");
    }
    gate_.Succeeded();
  } catch (const std::exception& e) {
    {
      // Stored before the gate learns of the failure, so a caller refused because of it finds this
      // error.
      std::lock_guard lock(mu_);
      last_failure_ = std::current_exception();
    }
    gate_.Failed(e.what());
    throw;
  }
}

}  // namespace db
