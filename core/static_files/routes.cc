// The static tree's routes, public (registered before the request check).
#include "core/static_files/module.h"

namespace static_files {

const frame::RouteTable<handler::Files>& PublicRoutes() {
  using enum frame::Access;
  static const frame::RouteTable<handler::Files> table = {
      {"GET", "/fileServer/*filepath", &handler::Files::Serve, kPublic},
      {"HEAD", "/fileServer/*filepath", &handler::Files::Serve, kPublic},
  };
  return table;
}

}  // namespace static_files
