#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include "lib/db/native.h"

// PostgreSQL statements run through SOCI with bound parameters (engine.cc).
namespace db::native {

namespace postgres_detail {

const soci::backend_factory& Backend() { return *soci::factory_postgresql(); }

}  // namespace postgres_detail

const Driver& PostgresDriver() {
  static const Driver driver{postgres_detail::Backend, nullptr, nullptr, nullptr, nullptr};
  return driver;
}

}  // namespace db::native
