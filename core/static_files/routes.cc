// The static tree's routes, public (registered before the request check).
#include "core/static_files/module.h"

namespace static_files {

const app::RouteTable<handler::Files>& PublicRoutes() {
  using enum app::Access;
  static const app::RouteTable<handler::Files> table = {
      {"GET", "/fileServer/*filepath", &handler::Files::Serve, kPublic},
      {"HEAD", "/fileServer/*filepath", &handler::Files::Serve, kPublic},
  };
  return table;
}

}  // namespace static_files
