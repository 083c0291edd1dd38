// The static tree's routes, public (registered before the request check).
#include "core/static_files/module.h"

namespace static_files {

const app::RouteTable<handler::Files>& PublicRoutes() {
  static const app::RouteTable<handler::Files> table = {
      {"GET", "/fileServer/*filepath", &handler::Files::Serve},
      {"HEAD", "/fileServer/*filepath", &handler::Files::Serve},
  };
  return table;
}

}  // namespace static_files
