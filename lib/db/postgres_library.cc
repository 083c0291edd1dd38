// The PostgreSQL backend is opened on the first PostgreSQL connection, not with the
// process: it brings libpq with GSSAPI, Kerberos, LDAP and TLS, which most deployments
// (on SQLite) never use. The entry points this folder calls are defined here under their
// own names and forward to the backend's, looked up once; nothing links the backend.
#include <soci/postgresql/soci-postgresql.h>

#include <string>

#include "lib/lazy_library/lazy_library.h"

namespace db::native {
namespace {

const lazy::Library& PostgresBackend() {
  static const lazy::Library library("libsoci_postgresql.so.4.0", "PostgreSQL 驱动加载失败,");
  return library;
}

}  // namespace
}  // namespace db::native

LAZY_ENTRY(db::native::PostgresBackend, soci::backend_factory const*, factory_postgresql, (), ())

// A member function of the backend's error class, looked up by its mangled name; the
// calling convention passes the object like a first argument.
std::string soci::postgresql_soci_error::sqlstate() const {
  using Sqlstate = std::string (*)(const postgresql_soci_error*);
  static const auto entry =
      reinterpret_cast<Sqlstate>(db::native::PostgresBackend().Entry("_ZNK4soci21postgresql_soci_error8sqlstateB5cxx11Ev"));
  return entry(this);
}
