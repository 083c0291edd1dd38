#include "core/router/module.h"

#include "core/router/router.h"

namespace router {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  graph.router = std::make_shared<Router>();
  return std::make_shared<app::Module>();
}

}  // namespace router
