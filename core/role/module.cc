#include "core/role/module.h"

#include "core/role/logic.h"

namespace role {

std::shared_ptr<app::Module> NewModule(app::Graph& graph) {
  graph.Offer(logic::NewRole(graph.db));
  return std::make_shared<app::Module>();
}

}  // namespace role
